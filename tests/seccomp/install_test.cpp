// Filters in the real kernel. Every filter is installed in a forked child, never in the test
// process; after installing, a child makes raw system calls only and leaves with exit_group,
// so neither the C library nor a sanitizer runtime makes calls the filter does not expect.
#include <gtest/gtest.h>
#include <linux/prctl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "seccomp/seccomp.hpp"
#include "tests/support/temp_dir.hpp"

namespace seccomp {
namespace {

using test_support::TempDir;

[[noreturn]] void leave(int code) {
  ::syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

// Runs body in a forked child and gives its wait status; the child's exit code is body's
// result.
int inChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // A killed child must not write a core file.
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    leave(body());
  }
  EXPECT_GT(pid, 0);
  // A child stuck on a pipe (a thread killed by its filter) must not hang the test.
  int status = 0;
  for (int waited = 0;; ++waited) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (waited == 2000) {
      ADD_FAILURE() << "child did not finish in 20 s";
      ::kill(pid, SIGKILL);
    }
    ::usleep(10000);
  }
  return status;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool killedBySigsys(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS; }

std::vector<SockFilter> compiled(const std::string& policyText) {
  TempDir dir;
  auto prog = Compile(dir.write("policy", policyText));
  EXPECT_TRUE(prog.has_value()) << prog.error().text;
  return prog ? *prog : std::vector<SockFilter>{};
}

// Allows every call but nr, which it kills: shows whether a call was made at all.
std::vector<SockFilter> tripwire(std::uint32_t nr) {
  return {bpfLoadNR(), bpfJeq(nr, 0, 1), bpfRet(SECCOMP_RET_KILL), bpfRet(SECCOMP_RET_ALLOW)};
}

// Sets no-new-privileges and loads the tripwire, the way an unprivileged process may.
bool armTripwire(std::uint32_t nr) {
  return ::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && Load(tripwire(nr));
}

const char* const everyRuleShape =
    "read: 1\n"
    "write: return 1\n"
    "ioctl: arg1 == 0x5401 || arg1 == 0x5413\n"
    "mmap: arg2 & 4 && arg3 != 0x100000000; return 13\n"
    "exit_group: 1\n";

struct Call {
  const char* what;
  long nr;
  long args[6];
  int errnr;  // the errno the call fails with, 0 for success
};

TEST(Install, EveryRuleShapeInTheKernel) {
  auto prog = compiled(everyRuleShape);
  ASSERT_EQ(prog.size(), 47u);
  constexpr long exec = 4, anon = 0x22;  // PROT_EXEC; MAP_PRIVATE | MAP_ANONYMOUS
  const Call allowedOrFailed[] = {
      {"read runs", SYS_read, {-1, 0, 0}, EBADF},
      {"write fails with 1", SYS_write, {2, 0, 0}, EPERM},
      {"ioctl 0x5401 runs", SYS_ioctl, {-1, 0x5401, 0}, EBADF},
      {"ioctl 0x5413 runs", SYS_ioctl, {-1, 0x5413, 0}, EBADF},
      {"mmap runs", SYS_mmap, {0, 4096, exec, anon, -1, 0}, 0},
      {"mmap runs with a high bit beside PROT_EXEC",
       SYS_mmap,
       {0, 4096, 0x400000004, anon, -1, 0},
       0},
      {"mmap runs for flags 0x100000001", SYS_mmap, {0, 4096, exec, 0x100000001, -1, 0}, EBADF},
      {"mmap fails with 13 for flags 0x100000000",
       SYS_mmap,
       {0, 4096, exec, 0x100000000, -1, 0},
       EACCES},
      {"mmap fails with 13 for prot 3", SYS_mmap, {0, 4096, 3, anon, -1, 0}, EACCES},
      {"mmap fails with 13 for a high bit only",
       SYS_mmap,
       {0, 4096, 0x400000000, anon, -1, 0},
       EACCES},
  };
  int status = inChild([&] {
    if (!Install(prog)) return 100;
    int step = 1;
    for (const Call& c : allowedOrFailed) {
      long r = ::syscall(c.nr, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
      bool ok = c.errnr == 0 ? r >= 0 : r == -1 && errno == c.errnr;
      if (!ok) return step;
      ++step;
    }
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0))
      << describe(status) << ": exit N means case N failed, 100 that Install failed";

  const Call killed[] = {
      {"open, which no rule names", SYS_open, {0, 0, 0}, 0},
      {"getpid, which no rule names", SYS_getpid, {}, 0},
      {"ioctl with another request", SYS_ioctl, {-1, 7, 0}, 0},
      {"ioctl whose argument differs in the high half", SYS_ioctl, {-1, 0x100005401, 0}, 0},
      {"read through the x32 interface", 0x40000000 | SYS_read, {-1, 0, 0}, 0},
  };
  for (const Call& c : killed) {
    int st = inChild([&] {
      if (!Install(prog)) return 100;
      ::syscall(c.nr, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
      return 0;
    });
    EXPECT_TRUE(killedBySigsys(st)) << c.what << ": " << describe(st);
  }
}

TEST(Install, SetsNoNewPrivileges) {
  auto prog = compiled("prctl: 1\nexit_group: 1\n");
  int status = inChild([&] {
    if (!Install(prog)) return 100;
    return int(::syscall(SYS_prctl, PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
  });
  EXPECT_TRUE(exitedWith(status, 1)) << describe(status);
}

// A thread the process started before Install is filtered too.
TEST(Install, FiltersEveryThread) {
  auto prog = compiled("read: 1\nwrite: 1\nexit_group: 1\ngetppid: return 77\n");
  int status = inChild([&] {
    int go[2], done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) return 101;
    struct Pipes {
      int go, done;
    } pipes{go[0], done[1]};
    pthread_t thread;
    auto body = +[](void* arg) -> void* {
      auto* p = static_cast<Pipes*>(arg);
      // Tell the main thread that the thread has finished starting: the C library's own
      // start-up calls must come before the filter.
      char c = 0;
      ::syscall(SYS_write, p->done, &c, 1);
      ::syscall(SYS_read, p->go, &c, 1);
      long r = ::syscall(SYS_getppid);
      int result = r == -1 && errno == 77 ? 0 : 1;
      ::syscall(SYS_write, p->done, &result, sizeof result);
      ::syscall(SYS_read, p->go, &c, 1);  // blocks until exit_group ends the process
      return nullptr;
    };
    if (::pthread_create(&thread, nullptr, body, &pipes) != 0) return 102;
    char c = 0;
    if (::read(done[0], &c, 1) != 1) return 106;
    if (!Install(prog)) return 100;
    ::syscall(SYS_write, go[1], &c, 1);
    int result = 103;
    if (::syscall(SYS_read, done[0], &result, sizeof result) != sizeof result) return 104;
    long mine = ::syscall(SYS_getppid);
    if (mine != -1 || errno != 77) return 105;
    return result;
  });
  EXPECT_TRUE(exitedWith(status, 0))
      << describe(status) << ": exit 1 means the earlier thread was not filtered";
}

TEST(Load, RefusesTooBigAndEmptyProgramsWithoutACall) {
  struct Case {
    std::size_t size;
    std::string error;
  };
  const Case cases[] = {
      {65536, "filter program too big: 65536 bpf instructions (limit = 65535)"},
      {100000, "filter program too big: 100000 bpf instructions (limit = 65535)"},
      {0, "empty filter program"},
  };
  for (const Case& c : cases) {
    std::vector<SockFilter> prog(c.size, bpfRet(SECCOMP_RET_ALLOW));
    int status = inChild([&] {
      if (!armTripwire(SYS_seccomp)) return 100;
      auto r = Load(prog);
      return !r && r.error().text == c.error && r.error().errnum == 0 ? 0 : 1;
    });
    // A seccomp call would have been killed by the tripwire.
    EXPECT_TRUE(exitedWith(status, 0)) << c.size << ": " << describe(status);
  }
}

TEST(Load, HandsTheLargestProgramToTheKernel) {
  std::vector<SockFilter> prog(65535, bpfRet(SECCOMP_RET_ALLOW));
  int reached = inChild([&] {
    if (!armTripwire(SYS_seccomp)) return 100;
    (void)Load(prog);
    return 0;
  });
  EXPECT_TRUE(killedBySigsys(reached)) << describe(reached);

  // The kernel's own limit is far lower: its refusal comes back as its error text.
  int refused = inChild([&] {
    auto r = Load(prog);
    return !r && r.error().text == "invalid argument" && r.error().errnum == EINVAL ? 0 : 1;
  });
  EXPECT_TRUE(exitedWith(refused, 0)) << describe(refused);
}

TEST(Install, KeepsNoNewPrivilegesWhenLoadFails) {
  std::vector<SockFilter> prog(65536, bpfRet(SECCOMP_RET_ALLOW));
  int status = inChild([&] {
    auto r = Install(prog);
    if (r || r.error().text != "filter program too big: 65536 bpf instructions (limit = 65535)")
      return 1;
    return ::syscall(SYS_prctl, PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : 2;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << describe(status);
}

// A filter loaded first stands in for a kernel that refuses one step: it answers the calls that
// Install is meant to make and kills every other prctl or seccomp call, so a retry or another
// way of loading would show. It is loaded without no-new-privileges, which takes root, so the
// flag afterwards tells whether Install set it.
TEST(Install, ReportsTheKernelsRefusalOfEitherStep) {
  const SockFilter allow = bpfRet(SECCOMP_RET_ALLOW), kill = bpfRet(SECCOMP_RET_KILL);
  auto failWith = [](std::uint32_t errnr) { return bpfRet(SECCOMP_RET_ERRNO | errnr); };
  // prctl(PR_SET_NO_NEW_PRIVS, 1) with every further argument 0.
  const andExpr setFlag = {{0, "==", PR_SET_NO_NEW_PRIVS},
                           {1, "==", 1},
                           {2, "==", 0},
                           {3, "==", 0},
                           {4, "==", 0},
                           {5, "==", 0}};
  // The test's own look at the flag afterwards.
  const andExpr getFlag = {{0, "==", PR_GET_NO_NEW_PRIVS}};
  // seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, ...).
  const andExpr loadFilter = {{0, "==", 1}, {1, "==", 1}};
  struct Case {
    const char* what;
    std::vector<policy> kernel;
    std::string error;
    int errnum;
    long flag;  // PR_GET_NO_NEW_PRIVS afterwards
  };
  const Case cases[] = {
      {"no seccomp system call",
       {{"prctl", {setFlag, getFlag}, allow, kill},
        {"seccomp", {loadFilter}, failWith(ENOSYS), kill}},
       "function not implemented",
       ENOSYS,
       1},
      {"no-new-privileges refused",
       {{"prctl", {getFlag}, allow, failWith(EPERM)}, {"seccomp", {}, allow, kill}},
       "operation not permitted",
       EPERM,
       0},
  };
  const std::vector<SockFilter> prog = compiled("exit_group: 1\n");
  for (const Case& c : cases) {
    auto kernel = compile(c.kernel, true, allow);
    ASSERT_TRUE(kernel.has_value()) << kernel.error().text;
    int status = inChild([&] {
      if (!Load(*kernel)) return 100;
      auto r = Install(prog);
      if (r || r.error().text != c.error || r.error().errnum != c.errnum) return 1;
      return ::syscall(SYS_prctl, PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == c.flag ? 0 : 2;
    });
    EXPECT_TRUE(exitedWith(status, 0))
        << c.what << ": " << describe(status)
        << " (exit 1: wrong error, 2: wrong flag, 100: the stand-in filter needs root; "
           "SIGSYS: a call Install should not make)";
  }
}

// A thread with a filter of its own cannot be synchronised: the kernel loads nothing and names
// the thread, which Load reports as a failure.
TEST(Load, ReportsAThreadThatCannotBeSynchronised) {
  int status = inChild([&] {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return 101;
    struct Pipes {
      int ready, hold;
    } pipes{ready[1], hold[0]};
    pthread_t thread;
    auto body = +[](void* arg) -> void* {
      auto* p = static_cast<Pipes*>(arg);
      std::vector<SockFilter> allow = {bpfRet(SECCOMP_RET_ALLOW)};
      struct {
        std::uint16_t len;
        const SockFilter* filter;
      } fprog{1, allow.data()};
      long tid = ::syscall(SYS_gettid);
      if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          ::syscall(SYS_seccomp, 1 /* SECCOMP_SET_MODE_FILTER */, 0, &fprog) != 0)
        tid = -1;
      ::syscall(SYS_write, p->ready, &tid, sizeof tid);
      char c;
      ::syscall(SYS_read, p->hold, &c, 1);
      return nullptr;
    };
    if (::pthread_create(&thread, nullptr, body, &pipes) != 0) return 102;
    long tid = 0;
    if (::read(ready[0], &tid, sizeof tid) != sizeof tid || tid <= 0) return 103;
    if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 104;
    auto r = Load({bpfRet(SECCOMP_RET_ALLOW)});
    std::string want =
        "cannot synchronise the filter with thread " + std::to_string(tid) + ": no filter loaded";
    if (r || r.error().text != want) return 1;
    // Nothing was attached to this thread either: it is still in no seccomp mode.
    return ::syscall(SYS_prctl, PR_GET_SECCOMP, 0, 0, 0, 0) == 0 ? 0 : 2;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << describe(status);
}

TEST(Prctl, TakesAtMostFourFurtherArguments) {
  int status = inChild([&] {
    if (!armTripwire(SYS_prctl)) return 100;
    auto r = prctl(PR_SET_NO_NEW_PRIVS, {1, 0, 0, 0, 0});
    return !r && r.error().text == "argument list too long" && r.error().errnum == E2BIG ? 0 : 1;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << describe(status);

  // These change nothing; the kernel's refusals come back with their numbers.
  auto bad = prctl(0x7fffffff, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "invalid argument");
  EXPECT_EQ(bad.error().errnum, EINVAL);
  auto op = seccomp(0x7fffffff, 0, nullptr);
  ASSERT_FALSE(op.has_value());
  EXPECT_EQ(op.error().errnum, EINVAL);
}

}  // namespace
}  // namespace seccomp
