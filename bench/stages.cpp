// The launcher's three stages as a fresh process meets them: each run forks a child that makes
// exactly one call (LoadConfig of the fixture configuration, LoadProfiles of 50 fixture
// profiles, Compile of the desktop policy, or all three in a row) and reports the call's wall
// time and the minor page faults it took. First calls pay what warm loops hide: heap growth,
// first touches of code and data, the compiler's start-up tables. Runs alternate between the
// stages so that drift falls on all.
//
//   stages [-n RUNS]

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "seccomp/seccomp.hpp"
#include "vorn/config.hpp"
#include "vorn/profile.hpp"

namespace {

const std::string fixtures = BENCH_FIXTURES;

struct Paths {
  std::string root, config, profiles, policy;
};

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The same files the launch benchmark lays out, in a temporary directory.
bool makeFixtures(Paths& p) {
  char tmpl[] = "/tmp/brenlow-bench-stages-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir || ::chmod(dir, 0755) != 0) return false;
  std::string root = dir;
  p.root = root;
  auto conf = platform::readRegularFile(fixtures + "/vorn.conf");
  auto profile = platform::readRegularFile(fixtures + "/profile.json");
  auto policy = platform::readRegularFile(fixtures + "/desktop.policy");
  if (!conf || !profile || !policy) return false;
  p.config = root + "/vorn.conf";
  p.profiles = root + "/cells.d";
  p.policy = root + "/desktop.policy";
  if (!writeFile(p.config, *conf) || !writeFile(p.policy, *policy)) return false;
  if (::mkdir(p.profiles.c_str(), 0755) != 0) return false;
  for (int i = 1; i <= 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "app%02d", i);
    std::string n = i == 25 ? "editor" : name;
    if (!writeFile(p.profiles + "/" + n + ".json", replaceAll(*profile, "@NAME@", n))) return false;
  }
  return true;
}

enum Stage { none, config, profiles, compile, all, stageCount };
const char* const stageNames[] = {"(nothing)", "LoadConfig", "LoadProfiles, 50 files",
                                  "Compile, desktop policy", "all three"};

double nowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

long minorFaults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

struct Sample {
  double us;
  double faults;
  int ok;
};

Sample runStage(Stage s, const Paths& p) {
  long f0 = minorFaults();
  double t0 = nowUs();
  bool ok = true;
  if (s == config || s == all) ok = ok && vorn::LoadConfig(p.config).has_value();
  if (s == profiles || s == all) ok = ok && vorn::LoadProfiles(p.profiles).has_value();
  if (s == compile || s == all) ok = ok && seccomp::Compile(p.policy).has_value();
  double t1 = nowUs();
  long f1 = minorFaults();
  return {t1 - t0, static_cast<double>(f1 - f0), ok ? 1 : 0};
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  if (argc == 3 && std::strcmp(argv[1], "-n") == 0) runs = std::atoi(argv[2]);
  if ((argc != 1 && argc != 3) || runs < 1) {
    std::fprintf(stderr, "usage: stages [-n RUNS]\n");
    return 2;
  }
  Paths paths;
  if (!makeFixtures(paths)) {
    std::fprintf(stderr, "stages: cannot lay out the fixtures\n");
    return 1;
  }
  std::vector<double> us[stageCount], faults[stageCount];
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < stageCount; ++k) {
      Stage s = static_cast<Stage>((k + r) % stageCount);
      int fds[2];
      if (::pipe(fds) != 0) return 1;
      pid_t pid = ::fork();
      if (pid < 0) return 1;
      if (pid == 0) {
        Sample smp = runStage(s, paths);
        _exit(::write(fds[1], &smp, sizeof smp) == static_cast<ssize_t>(sizeof smp) ? 0 : 1);
      }
      ::close(fds[1]);
      Sample smp{};
      ssize_t got = ::read(fds[0], &smp, sizeof smp);
      ::close(fds[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (got != static_cast<ssize_t>(sizeof smp) || !smp.ok) {
        std::fprintf(stderr, "stages: %s failed\n", stageNames[s]);
        std::error_code ignored;
        std::filesystem::remove_all(paths.root, ignored);
        return 1;
      }
      us[s].push_back(smp.us);
      faults[s].push_back(smp.faults);
    }
  std::error_code ignored;
  std::filesystem::remove_all(paths.root, ignored);
  std::printf("first call in a fresh process, median of %d runs\n\n", runs);
  std::printf("%-26s %10s %8s\n", "stage", "us", "faults");
  for (int k = 0; k < stageCount; ++k)
    std::printf("%-26s %10.1f %8.0f\n", stageNames[k], median(us[k]), median(faults[k]));
  return 0;
}
