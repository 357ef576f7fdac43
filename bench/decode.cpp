// Where the launcher's time for profiles goes: one fixture profile through the JSON library's
// syntax check alone (the least that any decoding with that library can cost) and into the value
// tree that the binder reads; and LoadProfiles of a directory of 50 such profiles, which adds
// the reads and the binding into records.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/file.hpp"
#include "platform/json.hpp"
#include "vorn/profile.hpp"

namespace {

const std::string fixtures = BENCH_FIXTURES;

// Reads the fixture afresh on each call and puts the name in place of every placeholder. A failed
// read gives an empty string, which the callers test for.
std::string profileText(const std::string& name) {
  auto text = platform::readRegularFile(fixtures + "/profile.json");
  if (!text) return {};
  std::string s = *text;
  // The search resumes where the name was just inserted, so a name that itself held "@NAME@" would
  // never let the loop end.
  for (std::size_t at = s.find("@NAME@"); at != std::string::npos; at = s.find("@NAME@", at))
    s.replace(at, 6, name);
  return s;
}

// Filled on first use and then kept, so no file read falls inside the timed loops; a failed read
// is kept too, as an empty text.
const std::string& profile() {
  static const std::string text = profileText("editor");
  return text;
}

// Call it after the timed loop, when the iteration count is final.
void setBytes(benchmark::State& state, std::size_t perIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perIteration));
}

void BM_ProfileSyntaxOnly(benchmark::State& state) {
  if (profile().empty()) return state.SkipWithError("cannot read the profile fixture");
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(profile()));
  setBytes(state, profile().size());
}

void BM_ProfileValueTree(benchmark::State& state) {
  if (profile().empty()) return state.SkipWithError("cannot read the profile fixture");
  for (auto _ : state) {
    auto doc = platform::parseJson(profile());
    if (!doc) return state.SkipWithError(doc.error().text.c_str());
    // The tree is also destroyed within the iteration, so the time includes freeing it.
    benchmark::DoNotOptimize(doc->nodes.data());
  }
  setBytes(state, profile().size());
}

void BM_LoadProfiles50(benchmark::State& state) {
  char tmpl[] = "/tmp/brenlow-bench-decode-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (!made) return state.SkipWithError("cannot make a temporary directory");
  const std::string dir = made;
  bool ok = true;
  for (int i = 1; i <= 50 && ok; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "app%02d", i);
    std::string text = profileText(name);
    FILE* f = std::fopen((dir + "/" + name + ".json").c_str(), "w");
    ok = f && !text.empty() && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing comes first in the condition so that it happens even after a short write; it also
    // flushes the buffer, so a late write error shows up here.
    if (f) ok = std::fclose(f) == 0 && ok;
  }
  if (ok) {
    for (auto _ : state) {
      auto ps = vorn::LoadProfiles(dir);
      if (!ps) {
        // Leaves the loop instead of returning, so that the directory is still removed below.
        state.SkipWithError(ps.error().text.c_str());
        break;
      }
      benchmark::DoNotOptimize(&*ps);
    }
    setBytes(state, 50 * profile().size());
  } else {
    state.SkipWithError("cannot write the profiles");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_ProfileSyntaxOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileValueTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadProfiles50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
