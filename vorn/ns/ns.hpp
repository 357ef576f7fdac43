// The namespace module's table of the six Linux namespace kinds and their clone flags.
#pragma once

#include <sched.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vorn::ns {

struct Namespace {
  std::string_view Path;  // the entry under /proc/PID/
  std::uintptr_t Type;    // the clone flag that creates a namespace of this kind
  bool operator==(const Namespace&) const = default;
};

// The namespace kinds, each with the clone flag that creates one.
inline constexpr std::array<Namespace, 6> Types{{
    {"ns/user", CLONE_NEWUSER},
    {"ns/ipc", CLONE_NEWIPC},
    {"ns/uts", CLONE_NEWUTS},
    {"ns/net", CLONE_NEWNET},
    {"ns/pid", CLONE_NEWPID},
    {"ns/mnt", CLONE_NEWNS},
}};

}  // namespace vorn::ns
