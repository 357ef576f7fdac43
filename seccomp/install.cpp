#include "seccomp/seccomp.hpp"

namespace seccomp {

// Interim: installation lands in a following commit.
platform::Result<void> Install(const std::vector<SockFilter>&) {
  return std::unexpected(platform::makeError("filter installation not available yet"));
}

}  // namespace seccomp
