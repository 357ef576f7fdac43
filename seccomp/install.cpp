// Filter installation, by system-call number.
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "seccomp/seccomp.hpp"

namespace seccomp {

namespace {

constexpr long sysPrctl = 157;
constexpr long sysSeccomp = 317;
constexpr std::uintptr_t PR_SET_NO_NEW_PRIVS = 38;
constexpr std::uintptr_t SECCOMP_SET_MODE_FILTER = 1;
constexpr std::uintptr_t SECCOMP_FILTER_FLAG_TSYNC = 1;
constexpr std::size_t maxInstructions = 65535;

// The kernel's sock_fprog.
struct SockFprog {
  std::uint16_t Len;
  const SockFilter* Filter;
};
static_assert(sizeof(SockFprog) == 16);

static_assert(SYS_prctl == sysPrctl && SYS_seccomp == sysSeccomp);

}  // namespace

platform::Result<void> prctl(std::uintptr_t option, std::initializer_list<std::uintptr_t> args) {
  if (args.size() > 4) return std::unexpected(platform::osError(E2BIG));
  std::array<std::uintptr_t, 4> slot{};
  std::size_t i = 0;
  for (std::uintptr_t a : args) slot[i++] = a;
  if (::syscall(sysPrctl, option, slot[0], slot[1], slot[2], slot[3], 0) < 0)
    return std::unexpected(platform::osError(errno));
  return {};
}

platform::Result<long> seccomp(std::uintptr_t operation, std::uintptr_t flags, void* uargs) {
  long r = ::syscall(sysSeccomp, operation, flags, uargs, 0, 0, 0);
  if (r < 0) return std::unexpected(platform::osError(errno));
  return r;
}

platform::Result<void> Load(const std::vector<SockFilter>& bpf) {
  if (bpf.size() > maxInstructions)
    return std::unexpected(
        platform::makeError("filter program too big: " + std::to_string(bpf.size()) +
                            " bpf instructions (limit = " + std::to_string(maxInstructions) + ")"));
  // There is no first instruction to point the kernel at.
  if (bpf.empty()) return std::unexpected(platform::makeError("empty filter program"));

  SockFprog prog{static_cast<std::uint16_t>(bpf.size()), bpf.data()};
  auto r = seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog);
  if (!r) return std::unexpected(std::move(r.error()));
  // Under thread synchronisation a positive result is the id of a thread whose filters could
  // not be brought in line; the kernel then loaded nothing.
  if (*r > 0)
    return std::unexpected(platform::makeError("cannot synchronise the filter with thread " +
                                               std::to_string(*r) + ": no filter loaded"));
  return {};
}

platform::Result<void> Install(const std::vector<SockFilter>& bpf) {
  if (auto r = prctl(PR_SET_NO_NEW_PRIVS, {1}); !r) return r;
  return Load(bpf);
}

}  // namespace seccomp
