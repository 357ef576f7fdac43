// A private folder for one test, removed with everything in it afterwards, and the one way the
// tests write a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Writes content byte for byte to path, with exactly the permission bits mode (the umask does
// not apply).
inline void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << path;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path;
}

class TempDir {
 public:
  // The folder gets exactly the permission bits mode.
  explicit TempDir(mode_t mode = 0755) {
    std::string templ = ::testing::TempDir() + "brenlow.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << templ;
      return;
    }
    path_ = templ;
    if (::chmod(path_.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path_;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes content to the file name inside the folder and gives its path.
  std::string write(std::string_view name, std::string_view content, mode_t mode = 0644) const {
    std::string file = path_ + "/" + std::string(name);
    writeFile(file, content, mode);
    return file;
  }

 private:
  std::string path_;
};

}  // namespace test_support
