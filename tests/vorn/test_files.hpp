// Real files in temporary directories for the configuration and profile tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorn_test {

// A new directory with exactly the given permission bits (the umask does not apply).
inline std::string makeDir(mode_t mode = 0755) {
  std::string templ = ::testing::TempDir() + "vorn.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  if (::chmod(templ.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << templ;
  return templ;
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << "open " << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace vorn_test
