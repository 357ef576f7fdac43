// A temporary folder for the policy files a test writes; removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace seccomp_test {

class PolicyDir {
 public:
  PolicyDir() {
    std::string templ = ::testing::TempDir() + "policy.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << templ;
    path_ = templ;
  }
  ~PolicyDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PolicyDir(const PolicyDir&) = delete;
  PolicyDir& operator=(const PolicyDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes content byte for byte to a file of the folder and gives its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << file;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace seccomp_test
