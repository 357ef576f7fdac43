// What a filter costs the application it confines, per system call: getppid (allowed without
// condition) and getpriority (allowed without condition, or by a condition on its arguments),
// timed without a filter and under the desktop policy with the rule in question moved to the
// front or to the back. Each filter is installed in a child of its own, since a filter cannot
// be removed; the child reports its medians through a pipe.
//
//   call_cost [-n CALLS] [-r REPEATS]
//
// The "insns" column is the number of filter instructions the kernel runs for the call, found
// by running the program over the call's seccomp_data here. Kernels since 5.11 remember, per
// system call, that a filter allows it whatever its arguments and then skip the filter; calls
// whose answer depends on an argument are run through it every time.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "seccomp/seccomp.hpp"

namespace {

using seccomp::SockFilter;

const std::string desktopPath = std::string(BENCH_FIXTURES) + "/desktop.policy";

struct Config {
  const char* name;
  const char* moved;      // the rule moved, or nullptr for no filter
  bool toFront;           // where it goes
  const char* condition;  // replaces the moved rule's text when set
};

const Config configs[] = {
    {"no filter", nullptr, false, nullptr},
    {"getppid first", "getppid", true, nullptr},
    {"getppid last", "getppid", false, nullptr},
    {"getpriority first", "getpriority", true, nullptr},
    {"getpriority last", "getpriority", false, nullptr},
    {"getpriority arg-cond first", "getpriority", true, "getpriority: arg0 == 0 && arg1 == 0"},
    {"getpriority arg-cond last", "getpriority", false, "getpriority: arg0 == 0 && arg1 == 0"},
};

struct Call {
  const char* name;
  long nr;
  long arg0, arg1;
};

const Call calls[] = {
    {"getppid", SYS_getppid, 0, 0},
    {"getpriority", SYS_getpriority, PRIO_PROCESS, 0},
};
constexpr int callCount = sizeof calls / sizeof calls[0];

std::optional<std::string> readText(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return std::nullopt;
  return *text;
}

// The desktop policy with one rule moved (and perhaps rewritten), as the text of a policy file.
std::optional<std::string> policyText(const Config& c) {
  auto text = readText(desktopPath);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string movedLine;
  std::size_t start = 0;
  std::string prefix = std::string(c.moved) + ":";
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0)
      movedLine = c.condition ? c.condition : line;
    else
      lines.push_back(line);
    start = end + 1;
  }
  if (movedLine.empty()) return std::nullopt;
  if (c.toFront)
    lines.insert(lines.begin(), movedLine);
  else
    lines.push_back(movedLine);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs the program the way the kernel does over one call's seccomp_data and counts the
// instructions run; the generated programs hold only loads, Jeq, Jset, Jump and Return.
int instructionsRun(const std::vector<SockFilter>& bpf, const Call& call) {
  std::uint32_t data[16] = {};
  data[0] = static_cast<std::uint32_t>(call.nr);
  data[1] = seccomp::AUDIT_ARCH_X86_64;
  data[4] = static_cast<std::uint32_t>(call.arg0);
  data[5] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(call.arg0) >> 32);
  data[6] = static_cast<std::uint32_t>(call.arg1);
  data[7] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(call.arg1) >> 32);
  std::uint32_t a = 0;
  int count = 0;
  for (std::size_t pc = 0; pc < bpf.size(); ++pc) {
    const SockFilter& f = bpf[pc];
    ++count;
    switch (f.Code) {
      case seccomp::opLoad:
        a = data[f.K / 4];
        break;
      case seccomp::opJeq:
        pc += (a == f.K) ? f.JT : f.JF;
        break;
      case seccomp::opJset:
        pc += (a & f.K) ? f.JT : f.JF;
        break;
      case seccomp::opJump:
        pc += f.K;
        break;
      case seccomp::opReturn:
        return (f.K & seccomp::SECCOMP_RET_ACTION) == seccomp::SECCOMP_RET_ALLOW ? count : -count;
      default:
        return 0;
    }
  }
  return 0;
}

double nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double medianNsPerCall(const Call& call, long n, int repeats) {
  std::vector<double> samples;
  for (int r = 0; r < repeats; ++r) {
    double t0 = nowNs();
    for (long i = 0; i < n; ++i) syscall(call.nr, call.arg0, call.arg1);
    samples.push_back((nowNs() - t0) / static_cast<double>(n));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

struct Result {
  double ns[callCount];
  int insns[callCount];
  int status;  // 0, or why the child failed
};

// In the child: install the configuration's filter and time the calls.
Result measureHere(const Config& c, long n, int repeats) {
  Result res{};
  std::vector<SockFilter> bpf;
  if (c.moved) {
    auto text = policyText(c);
    if (!text) return {{}, {}, 10};
    char path[] = "/tmp/brenlow-call-cost-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return {{}, {}, 11};
    bool ok = ::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
    ::close(fd);
    auto compiled = seccomp::Compile(path);
    ::unlink(path);
    if (!ok || !compiled) {
      if (!compiled) std::fprintf(stderr, "call_cost: %s\n", compiled.error().text.c_str());
      return {{}, {}, 12};
    }
    bpf = std::move(*compiled);
    if (auto installed = seccomp::Install(bpf); !installed) {
      std::fprintf(stderr, "call_cost: %s\n", installed.error().text.c_str());
      return {{}, {}, 13};
    }
  }
  for (int k = 0; k < callCount; ++k) {
    res.insns[k] = c.moved ? instructionsRun(bpf, calls[k]) : 0;
    res.ns[k] = medianNsPerCall(calls[k], n, repeats);
  }
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  long n = 1000000;
  int repeats = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      n = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
      repeats = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: call_cost [-n CALLS] [-r REPEATS]\n");
      return 2;
    }
  }
  if (n < 1 || repeats < 1) return 2;

  std::printf(
      "%ld calls per sample, median of %d samples; ns per call (insns: filter "
      "instructions run)\n\n",
      n, repeats);
  std::printf("%-28s", "filter");
  for (const auto& call : calls) std::printf(" %14s %6s", call.name, "insns");
  std::printf("\n");
  double base[callCount] = {};
  for (const auto& c : configs) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      ::close(fds[0]);
      Result r = measureHere(c, n, repeats);
      ssize_t w = ::write(fds[1], &r, sizeof r);
      _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    Result r{};
    ssize_t got = ::read(fds[0], &r, sizeof r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        r.status != 0) {
      std::fprintf(stderr, "call_cost: %s: child failed (status %d, code %d)\n", c.name, status,
                   r.status);
      return 1;
    }
    std::printf("%-28s", c.name);
    for (int k = 0; k < callCount; ++k) {
      if (!c.moved) base[k] = r.ns[k];
      if (r.insns[k] < 0) {
        std::fprintf(stderr, "call_cost: %s: the filter does not allow %s\n", c.name,
                     calls[k].name);
        return 1;
      }
      std::printf(" %8.1f %5.2fx %6d", r.ns[k], base[k] > 0 ? r.ns[k] / base[k] : 0.0, r.insns[k]);
    }
    std::printf("\n");
  }
  return 0;
}
