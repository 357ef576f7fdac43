#include "seccomp/seccomp.hpp"

namespace seccomp {

// Interim: the code generator lands in a following commit.
platform::Result<std::vector<SockFilter>> Compile(const std::string& path) {
  return std::unexpected(platform::makeError("policy compiler not available yet: " + path));
}

}  // namespace seccomp
