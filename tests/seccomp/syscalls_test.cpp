/*
 * Compares syscallNum and syscallNames with the numbers in the installed kernel header, in both
 * directions: header names are looked up in the table, and the table's names must map back to
 * their own positions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "seccomp/seccomp.hpp"

namespace seccomp {
namespace {

// The kernel's own x86-64 numbering, as the installed Linux headers spell it.
constexpr const char* kernelHeader = "/usr/include/x86_64-linux-gnu/asm/unistd_64.h";

// Takes lines such as "#define __NR_read 0" and stores read as 0; other lines fail the test and
// are skipped. If the header cannot be opened the map stays empty, which the caller checks.
std::map<std::string, long> kernelNumbers() {
  std::map<std::string, long> numbers;
  std::ifstream in(kernelHeader);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string define, name;
    long number = -1;
    if (words >> define >> name >> number && define == "#define" && name.starts_with("__NR_"))
      numbers[name.substr(5)] = number;
  }
  return numbers;
}

TEST(SyscallTable, MatchesTheKernelNumbering) {
  std::map<std::string, long> kernel = kernelNumbers();
  ASSERT_FALSE(kernel.empty()) << "no __NR_ constants read from " << kernelHeader
                               << " (package linux-libc-dev)";
  int inTable = 0;
  for (const auto& [name, number] : kernel) {
    auto got = syscallNum(name);
    // The table ends at 322, so it holds the 323 numbers from 0 on. Later syscalls in a newer
    // header must be unknown to it.
    if (number <= 322) {
      ++inTable;
      ASSERT_TRUE(got.has_value()) << name;
      EXPECT_EQ(*got, number) << name;
    } else {
      EXPECT_FALSE(got.has_value()) << name << " (" << number << ") is above the table";
    }
  }
  EXPECT_EQ(inTable, 323);

  auto names = syscallNames();
  ASSERT_EQ(names.size(), 323u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(syscallNum(names[i]), long(i));
}

TEST(SyscallTable, LooksNamesUpExactly) {
  for (const char* name :
       {"READ", "Read", " read", "read ", "sys_read", "read\n", "", "0", "59", "fstatat", "sysctl",
        "umount", "pread", "prlimit", "fadvise", "execveat2", "rea"})
    EXPECT_FALSE(syscallNum(name).has_value()) << '"' << name << '"';
  // A name with a NUL byte inside is not the name before it.
  EXPECT_FALSE(syscallNum(std::string_view("read\0x", 6)).has_value());
}

}  // namespace
}  // namespace seccomp
