/*
 * Holds the path functions to exact result strings, with no file created or opened here. The first
 * table fixes the cleaning rules, and the join and directory tests expect results in that same
 * cleaned form. Rows use EXPECT, so one wrong row does not hide the rest.
 */
#include "platform/path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in;
  std::string want;
};

// A ".." removes the name before it, is dropped at the root, and stays when a relative path has
// nothing left to remove: "a/../../b/.." loses a, keeps one "..", then loses b.
TEST(Path, Clean) {
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"./a", "a"},
      {"a/../b", "b"},
      {"a/b/../..", "."},
      {"a/b/../../..", ".."},
      {"../../a", "../../a"},
      {"../a/../b", "../b"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/../../b", "/b"},
      {"a/../../b/..", ".."},
      {"/etc/vorn/", "/etc/vorn"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cleanPath(c.in), c.want) << "in: " << c.in;
}

TEST(Path, Join) {
  EXPECT_EQ(platform::joinPath({"dir", "a.json"}), "dir/a.json");
  EXPECT_EQ(platform::joinPath({"dir/", "a.json"}), "dir/a.json");
  EXPECT_EQ(platform::joinPath({".", "a.json"}), "a.json");
  EXPECT_EQ(platform::joinPath({"/", "a.json"}), "/a.json");
  EXPECT_EQ(platform::joinPath({"../d/./", "x"}), "../d/x");
  EXPECT_EQ(platform::joinPath({"", "a.json"}), "a.json");
  EXPECT_EQ(platform::joinPath({"a", "", "b"}), "a/b");
  EXPECT_EQ(platform::joinPath({"a", ".."}), ".");
  // With every element empty the result is "", not the "." that cleaning an empty path gives.
  EXPECT_EQ(platform::joinPath({"", ""}), "");
  EXPECT_EQ(platform::joinPath({}), "");
}

TEST(Path, BaseAndDir) {
  // The last element is taken as written: "/usr/bin/.." gives "..", where cleaning first would
  // leave "/usr".
  const Case bases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"editor", "editor"},
      {"/usr/bin/editor", "editor"},
      {"/usr/bin/editor/", "editor"},
      {"/usr/bin/..", ".."},
      {"a//", "a"},
      {"./x", "x"},
  };
  for (const auto& c : bases) EXPECT_EQ(platform::baseName(c.in), c.want) << "in: " << c.in;

  // Cleaning applies to what stands before the last slash: "a/../b/c" is cut to "a/../b" and
  // becomes "b".
  const Case dirs[] = {
      {"/etc/vorn/vorn.conf", "/etc/vorn"},
      {"vorn.conf", "."},
      {"/vorn.conf", "/"},
      {"a//b//c", "a/b"},
      {"a/../b/c", "b"},
      {"dir/", "dir"},
      {"", "."},
      {"./c", "."},
      {"/a/../../c", "/"},
  };
  for (const auto& c : dirs) EXPECT_EQ(platform::dirName(c.in), c.want) << "in: " << c.in;
}

}  // namespace
