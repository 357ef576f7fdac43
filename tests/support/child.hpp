// Runs a piece of a test in a forked child, so that what it changes about its process (limits,
// user, filters) ends with it. The child's result comes back as text.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace test_support {

// The text work returned in the child, or "fork failed" / "pipe failed". A child that dies
// before it reports gives what it wrote and "[child died]".
inline std::string inChild(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // Nothing may leave the child but its text: an exception would run the rest of the test
    // program in it.
    try {
      out = work();
    } catch (const std::exception& e) {
      out = std::string("[threw ") + e.what() + "]";
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[child died]";
  return out;
}

// As inChild, with the child dropped to uid and gid 65534 first, so the test process itself
// keeps root.
inline std::string runAsNobody(const std::function<std::string()>& work) {
  return inChild([&work]() -> std::string {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      return "cannot drop privileges";
    return work();
  });
}

// Limits the calling process's address space to what it uses now plus headroom bytes, and
// gives the limit; 0 when it cannot be set.
inline std::uint64_t limitAddressSpace(std::uint64_t headroom) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return 0;
  const std::uint64_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  const struct rlimit lim {limit, limit};
  return ::setrlimit(RLIMIT_AS, &lim) == 0 ? limit : 0;
}

}  // namespace test_support

// AddressSanitizer ends the process when an allocation fails, where the plain build throws
// std::bad_alloc: the tests of a failing allocation are built without the sanitizer only.
#if defined(__SANITIZE_ADDRESS__)
#define BRENLOW_TEST_ALLOCATION_FAILURE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENLOW_TEST_ALLOCATION_FAILURE 0
#endif
#endif
#ifndef BRENLOW_TEST_ALLOCATION_FAILURE
#define BRENLOW_TEST_ALLOCATION_FAILURE 1
#endif
