#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/path.hpp"

namespace platform {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a text of size bytes could ever be held: a file beyond the address-space limit, or
// beyond the machine's memory and swap together, is refused before anything is allocated for
// it (a sparse file can claim any size at no cost). Below a megabyte the limits are not looked
// up, which would cost two system calls for every profile: an allocation that small that still
// fails is caught like any other.
bool couldHold(std::uint64_t size) {
  if (size < (std::uint64_t{1} << 20)) return true;
  if (size >= std::string().max_size()) return false;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size >= limit.rlim_cur)
    return false;
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    const std::uint64_t memory =
        (std::uint64_t{info.totalram} + info.totalswap) * std::max(info.mem_unit, 1u);
    if (size >= memory) return false;
  }
  return true;
}

// Reads from the descriptor until its end straight into the text, which starts at the size the
// status gave and grows when the file turns out longer. Running out of memory is the read's
// failure, like any other the system reports.
Result<std::string> readAll(const Fd& file, const std::string& path, const struct stat& st) {
  const auto stated = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (!couldHold(stated)) return std::unexpected(fileError("read", path, ENOMEM));
  try {
    std::size_t size = 0;
    const std::size_t room = stated > 0 ? static_cast<std::size_t>(stated) + 1 : 4096;
    std::string data;
    for (;;) {
      if (size == data.size()) data.resize(std::max(room, 2 * data.size()));
      ssize_t n = ::read(file.fd, data.data() + size, data.size() - size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fileError("read", path, errno));
      }
      if (n == 0) break;
      size += static_cast<std::size_t>(n);
    }
    data.resize(size);
    return data;
  } catch (const std::bad_alloc&) {
    return std::unexpected(fileError("read", path, ENOMEM));
  }
}

bool readable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

Error notRegular(const std::string& path) {
  return makeError("open " + path + ": not a regular file");
}

// The system takes a path as a C string, which ends at the first NUL: such a path would name
// another file than the one meant, so it is refused as the system refuses a bad argument.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The names of the open directory in byte order, each with its own status.
Result<std::vector<DirEntry>> listEntries(DIR* stream, const std::string& dir) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(stream);
    if (ent == nullptr) {
      if (errno != 0) return std::unexpected(fileError("read", dir, errno));
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // std::string compares its characters as unsigned bytes, which is the order wanted.
  std::sort(names.begin(), names.end());

  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  const int dfd = ::dirfd(stream);
  for (std::string& name : names) {
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;
      return std::unexpected(fileError("lstat", joinPath({dir, name}), err));
    }
    entries.push_back(DirEntry{std::move(name), st});
  }
  return entries;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::string> readRegularFile(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(fileError("open", path, EINVAL));
  // Only a regular file (or a directory, whose read fails) is opened: opening a device can act
  // on it, and opening a named pipe releases a writer waiting for a reader. A failed status is
  // reported as the open's failure, which it would have been.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fileError("open", path, errno));
  if (!readable(st.st_mode)) return std::unexpected(notRegular(path));
  // Without blocking, and looked at again through the descriptor: an entry swapped for a pipe
  // after the status was taken can neither make us wait nor be read.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(fileError("open", path, errno));
  if (::fstat(file.fd, &st) != 0) return std::unexpected(fileError("stat", path, errno));
  if (!readable(st.st_mode)) return std::unexpected(notRegular(path));
  return readAll(file, path, st);
}

Result<struct stat> statPath(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(fileError("stat", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fileError("stat", path, errno));
  return st;
}

Result<std::vector<DirEntry>> listDirectory(const std::string& dir) {
  if (holdsNul(dir)) return std::unexpected(fileError("open", dir, EINVAL));
  // O_DIRECTORY: a regular file fails with "not a directory", and a named pipe given as the
  // directory cannot make the open wait.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(fileError("open", dir, errno));
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
  if (!stream) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fileError("open", dir, err));
  }

  try {
    return listEntries(stream.get(), dir);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fileError("read", dir, ENOMEM));
  }
}

}  // namespace platform
