#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string tempDir() {
  std::string templ = ::testing::TempDir() + "readfile.XXXXXX";
  char* dir = ::mkdtemp(templ.data());
  EXPECT_NE(dir, nullptr);
  return templ;
}

TEST(ReadFile, ReadsWholeFileWithEveryByte) {
  std::string dir = tempDir();
  std::string path = dir + "/data";
  std::string content(200000, 'x');
  content[5] = '\0';
  content.back() = '\n';
  std::ofstream(path, std::ios::binary) << content;

  auto got = platform::readFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, content);

  std::ofstream(dir + "/empty");
  auto empty = platform::readFile(dir + "/empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(ReadFile, ReportsOpenAndReadFailures) {
  std::string dir = tempDir();
  auto missing = platform::readFile(dir + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir + "/missing: no such file or directory");
  EXPECT_EQ(missing.error().errnum, ENOENT);

  auto directory = platform::readFile(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir + ": is a directory");
  EXPECT_EQ(directory.error().errnum, EISDIR);
}

}  // namespace
