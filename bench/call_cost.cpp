// What a filter costs the application it confines, per system call: getppid (allowed without
// condition) and getpriority (allowed without condition, or by a condition on its arguments),
// timed without a filter and under the desktop policy with the rule in question moved to the
// front or to the back. Each filter is installed in a child of its own, since a filter cannot
// be removed; the children time their samples in turn, so that drift falls on all alike.
//
//   call_cost [-n CALLS_PER_SAMPLE] [-r SAMPLES]
//
// The "insns" column is the number of filter instructions the kernel runs for the call, found
// by running the program over the call's seccomp_data here. Kernels since 5.11 remember, per
// system call, that a filter allows it whatever its arguments and then skip the filter; calls
// whose answer depends on an argument are run through it every time.

#include <fcntl.h>
#include <sched.h>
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
  auto text = platform::readRegularFile(path);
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

double nsPerCall(const Call& call, long n) {
  double t0 = nowNs();
  for (long i = 0; i < n; ++i) syscall(call.nr, call.arg0, call.arg1);
  return (nowNs() - t0) / static_cast<double>(n);
}

bool readAll(int fd, void* data, std::size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t got = ::read(fd, p, len);
    if (got <= 0) return false;
    p += got;
    len -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* data, std::size_t len) {
  return ::write(fd, data, len) == static_cast<ssize_t>(len);
}

// Installs the configuration's filter, or none; 0 on success, else a code for the failure.
int installFilter(const Config& c, std::vector<SockFilter>& bpf) {
  if (!c.moved) return 0;
  auto text = policyText(c);
  if (!text) return 10;
  char path[] = "/tmp/brenlow-call-cost-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return 11;
  bool ok = writeAll(fd, text->data(), text->size());
  ::close(fd);
  auto compiled = seccomp::Compile(path);
  ::unlink(path);
  if (!compiled) std::fprintf(stderr, "call_cost: %s\n", compiled.error().text.c_str());
  if (!ok || !compiled) return 12;
  bpf = std::move(*compiled);
  if (auto installed = seccomp::Install(bpf); !installed) {
    std::fprintf(stderr, "call_cost: %s\n", installed.error().text.c_str());
    return 13;
  }
  return 0;
}

// One child per configuration, all alive at once, on one CPU. A child installs its filter,
// reports the instructions each call runs, then times one sample of one call whenever the
// parent sends that call's index, so that the samples of all configurations interleave.
struct Child {
  pid_t pid = -1;
  int commands = -1;
  int results = -1;
  int insns[callCount] = {};
};

[[noreturn]] void childMain(const Config& c, int cpu, long n, int commands, int results) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  int status = ::sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : 14;
  std::vector<SockFilter> bpf;
  if (status == 0) status = installFilter(c, bpf);
  int insns[callCount] = {};
  for (int k = 0; k < callCount; ++k) insns[k] = c.moved ? instructionsRun(bpf, calls[k]) : 0;
  if (!writeAll(results, &status, sizeof status) || !writeAll(results, insns, sizeof insns) ||
      status != 0)
    _exit(1);
  int k;
  while (readAll(commands, &k, sizeof k)) {
    if (k < 0 || k >= callCount) _exit(1);
    double ns = nsPerCall(calls[k], n);
    if (!writeAll(results, &ns, sizeof ns)) _exit(1);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  long n = 200000;
  int repeats = 31;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      n = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
      repeats = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: call_cost [-n CALLS_PER_SAMPLE] [-r SAMPLES]\n");
      return 2;
    }
  }
  if (n < 1 || repeats < 1) return 2;
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return 1;

  constexpr int configCount = sizeof configs / sizeof configs[0];
  Child children[configCount];
  for (int c = 0; c < configCount; ++c) {
    int cmd[2], res[2];
    if (::pipe(cmd) != 0 || ::pipe(res) != 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      ::close(cmd[1]);
      ::close(res[0]);
      for (int o = 0; o < c; ++o) {
        ::close(children[o].commands);
        ::close(children[o].results);
      }
      childMain(configs[c], cpu, n, cmd[0], res[1]);
    }
    ::close(cmd[0]);
    ::close(res[1]);
    children[c].pid = pid;
    children[c].commands = cmd[1];
    children[c].results = res[0];
    int status = -1;
    if (!readAll(res[0], &status, sizeof status) || status != 0 ||
        !readAll(res[0], children[c].insns, sizeof children[c].insns)) {
      std::fprintf(stderr, "call_cost: %s: child failed (code %d)\n", configs[c].name, status);
      return 1;
    }
    for (int k = 0; k < callCount; ++k)
      if (children[c].insns[k] < 0) {
        std::fprintf(stderr, "call_cost: %s: the filter does not allow %s\n", configs[c].name,
                     calls[k].name);
        return 1;
      }
  }

  std::vector<double> samples[configCount][callCount];
  for (int r = 0; r < repeats; ++r)
    for (int k = 0; k < callCount; ++k)
      for (int c = 0; c < configCount; ++c) {
        double ns = 0;
        if (!writeAll(children[c].commands, &k, sizeof k) ||
            !readAll(children[c].results, &ns, sizeof ns)) {
          std::fprintf(stderr, "call_cost: %s: child stopped\n", configs[c].name);
          return 1;
        }
        samples[c][k].push_back(ns);
      }
  for (auto& child : children) {
    ::close(child.commands);
    ::close(child.results);
    ::waitpid(child.pid, nullptr, 0);
  }

  std::printf("%ld calls per sample, median of %d samples, all on CPU %d\n", n, repeats, cpu);
  std::printf("ns: per call; x: against no filter; insns: filter instructions the call runs\n\n");
  std::printf("%-28s", "filter");
  for (const auto& call : calls) std::printf(" %11s %6s %6s", call.name, "x", "insns");
  std::printf("\n");
  double base[callCount] = {};
  for (int c = 0; c < configCount; ++c) {
    std::printf("%-28s", configs[c].name);
    for (int k = 0; k < callCount; ++k) {
      std::sort(samples[c][k].begin(), samples[c][k].end());
      double med = samples[c][k][samples[c][k].size() / 2];
      if (c == 0) base[k] = med;
      std::printf(" %8.1f ns %5.2fx %6d", med, med / base[k], children[c].insns[k]);
    }
    std::printf("\n");
  }
  return 0;
}
