// Cost of turning a policy file into a filter program (read, parse and compile, through
// Compile), for the desktop policy of the fixtures, for the same rules with ten and a hundred
// times as many alternatives, and for a policy whose program has the largest length that Load
// accepts. The counters give the time per rule and per instruction, which stay flat when the
// cost is linear in the size of the policy.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "seccomp/seccomp.hpp"

namespace {

constexpr std::size_t largestProgram = 65535;

struct Fixture {
  std::string path;
  std::size_t rules = 0;
  std::size_t instructions = 0;
  std::string error;  // why the fixture could not be made
};

std::string tempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/brenlow-bench-compile-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return made ? std::string(made) : std::string();
  }();
  return dir;
}

bool writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

Fixture measure(std::string path) {
  Fixture f{std::move(path), 0, 0, {}};
  auto ps = seccomp::parseFile(f.path);
  if (!ps) return {f.path, 0, 0, ps.error().text};
  auto bpf = seccomp::Compile(f.path);
  if (!bpf) return {f.path, 0, 0, bpf.error().text};
  f.rules = ps->size();
  f.instructions = bpf->size();
  return f;
}

Fixture writePolicy(const std::string& name, const std::vector<seccomp::policy>& ps) {
  std::string text;
  for (const auto& p : ps) text += p.String() + "\n";
  std::string dir = tempDir();
  if (dir.empty()) return {"", 0, 0, "cannot make a temporary directory"};
  std::string path = dir + "/" + name;
  if (!writeFile(path, text)) return {"", 0, 0, "cannot write " + path};
  return measure(path);
}

const std::string desktopPath = std::string(BENCH_FIXTURES) + "/desktop.policy";

// Every rule with a condition gets factor times its alternatives: the original ones, then
// copies whose values differ, so that no two alternatives are alike.
Fixture moreAlternatives(int factor) {
  auto ps = seccomp::parseFile(desktopPath);
  if (!ps) return {"", 0, 0, ps.error().text};
  for (auto& p : *ps) {
    const seccomp::orExpr original = p.expr;
    for (int k = 1; k < factor; ++k)
      for (seccomp::andExpr alt : original) {
        for (auto& cmp : alt) cmp.val += static_cast<std::uint64_t>(k) << 20;
        p.expr.push_back(std::move(alt));
      }
  }
  return writePolicy("desktop-x" + std::to_string(factor) + ".policy", *ps);
}

// The desktop rules, with alternatives added to the ioctl rule until the program is exactly
// as long as Load allows. An added alternative of one comparison costs 7 instructions, one of
// two comparisons 13; any remainder is reached by a mix of the two.
Fixture largest() {
  auto ps = seccomp::parseFile(desktopPath);
  if (!ps) return {"", 0, 0, ps.error().text};
  auto bpf = seccomp::compile(*ps, true, seccomp::bpfRet(seccomp::SECCOMP_RET_KILL));
  if (!bpf) return {"", 0, 0, bpf.error().text};
  if (bpf->size() > largestProgram) return {"", 0, 0, "desktop policy is already too long"};
  std::size_t missing = largestProgram - bpf->size();
  std::size_t pairs = 0;
  while ((missing - 13 * pairs) % 7 != 0) ++pairs;
  std::size_t singles = (missing - 13 * pairs) / 7;
  seccomp::policy* ioctl = nullptr;
  for (auto& p : *ps)
    if (p.name == "ioctl") ioctl = &p;
  if (!ioctl) return {"", 0, 0, "desktop policy has no ioctl rule"};
  std::uint64_t val = 0x100000;
  for (std::size_t i = 0; i < singles; ++i) ioctl->expr.push_back({{1, "==", val++}});
  for (std::size_t i = 0; i < pairs; ++i) ioctl->expr.push_back({{1, "==", val++}, {2, "!=", 0}});
  Fixture f = writePolicy("largest.policy", *ps);
  if (f.error.empty() && f.instructions != largestProgram)
    f.error = "largest policy compiled to " + std::to_string(f.instructions) + " instructions";
  return f;
}

void runCompile(benchmark::State& state, const Fixture& f) {
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto bpf = seccomp::Compile(f.path);
    if (!bpf) {
      state.SkipWithError(bpf.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(bpf->data());
  }
  using benchmark::Counter;
  state.counters["rules"] = static_cast<double>(f.rules);
  state.counters["insns"] = static_cast<double>(f.instructions);
  state.counters["per_rule"] =
      Counter(static_cast<double>(f.rules), Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["per_insn"] = Counter(static_cast<double>(f.instructions),
                                       Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_Desktop(benchmark::State& state) {
  static const Fixture f = measure(desktopPath);
  runCompile(state, f);
}

void BM_DesktopAlternativesX10(benchmark::State& state) {
  static const Fixture f = moreAlternatives(10);
  runCompile(state, f);
}

void BM_DesktopAlternativesX100(benchmark::State& state) {
  static const Fixture f = moreAlternatives(100);
  runCompile(state, f);
}

void BM_LargestLoadable(benchmark::State& state) {
  static const Fixture f = largest();
  runCompile(state, f);
}

BENCHMARK(BM_Desktop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopAlternativesX10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopAlternativesX100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargestLoadable)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tempDir().empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(tempDir(), ignored);
  }
  return 0;
}
