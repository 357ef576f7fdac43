// Profile directories that are huge, or that change while they are read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "vorn/profile.hpp"

namespace {

using test_support::TempDir;

std::string numbered(const char* format, int i) {
  char name[64];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

TEST(HostileProfileDir, TenThousandFiles) {
  TempDir dir;
  constexpr int n = 10000;
  // Written in reverse so that the directory's own order is not already the byte order.
  for (int i = n - 1; i >= 0; --i) {
    std::string name = numbered("p%05d", i);
    dir.write(name + ".json", "{\"Name\": \"" + name + "\"}");
    if (i % 10 == 0) dir.write(name + ".txt", "not json, never read");
  }
  auto ps = vorn::LoadProfiles(dir.path());
  ASSERT_TRUE(ps.has_value()) << ps.error().text;
  ASSERT_EQ(ps->size(), std::size_t{n});
  int i = 0;
  for (const auto& p : *ps) {
    std::string name = numbered("p%05d", i++);
    ASSERT_EQ(p->Name, name);
    ASSERT_EQ(p->ProfilePath, dir.path() + "/" + name + ".json");
  }
  auto last = ps->GetProfileByName("p09999");
  ASSERT_TRUE(last.has_value());
  ASSERT_TRUE(*last);
  EXPECT_EQ((*last)->ProfilePath, dir.path() + "/p09999.json");
}

// While one thread loads the directory again and again, another adds, removes and replaces
// entries. Each load gives a list in byte order of names that are there, or one clean error
// about one file (one that went away between its status and its read, or turned into a
// folder); once the changes stop, a load gives exactly what is there.
TEST(HostileProfileDir, EntriesChangeWhileListed) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) {
    std::string name = numbered("s%03d", i);
    dir.write(name + ".json", "{\"Name\": \"" + name + "\"}");
  }
  std::atomic<bool> stop = false;
  std::thread changer([&] {
    for (unsigned k = 0; !stop; ++k) {
      // Each name goes through the four steps in turn, the names out of step with each other.
      std::string name = dir.path() + "/" + numbered("c%02d.json", static_cast<int>(k % 30));
      switch ((k / 30 + k % 30) % 4) {
        case 0: {  // appears whole, by rename
          std::string tmp = dir.write("tmp", "{\"Name\": \"c\"}");
          std::rename(tmp.c_str(), name.c_str());
          break;
        }
        case 1:
          unlink(name.c_str());
          break;
        case 2:
          mkdir(name.c_str(), 0755);
          break;
        case 3:
          rmdir(name.c_str());
          unlink(name.c_str());
          break;
      }
    }
  });
  int loads = 0;
  int failures = 0;
  for (; loads < 300; ++loads) {
    auto ps = vorn::LoadProfiles(dir.path());
    if (!ps) {
      ++failures;
      EXPECT_TRUE(ps.error().text.starts_with("error loading 'c")) << ps.error().text;
      continue;
    }
    std::vector<std::string> paths;
    for (const auto& p : *ps) paths.push_back(p->ProfilePath);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_GE(paths.size(), 200u);
    EXPECT_LE(paths.size(), 230u);
  }
  stop = true;
  changer.join();

  int expected = 200;
  for (int i = 0; i < 30; ++i) {
    struct stat st;
    std::string name = dir.path() + "/" + numbered("c%02d.json", i);
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++expected;
  }
  auto ps = vorn::LoadProfiles(dir.path());
  ASSERT_TRUE(ps.has_value()) << ps.error().text;
  EXPECT_EQ(ps->size(), static_cast<std::size_t>(expected));
  RecordProperty("failed_loads", failures);
}

}  // namespace
