#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

Result<std::string> readAll(const Fd& file, const std::string& path) {
  std::string data;
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<std::size_t>(st.st_size));

  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool readable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

Error notRegular(const std::string& path) {
  return makeError("open " + path + ": not a regular file");
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(fileError("open", path, errno));
  return readAll(file, path);
}

Result<std::string> readRegularFile(const std::string& path) {
  // Looking first keeps us from opening a device at all, which can have effects of its own.
  // A failed look is left to open, which then reports it in its own words.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !readable(st.st_mode))
    return std::unexpected(notRegular(path));

  // Not blocking on open, and the second look at what was really opened, close the gap in which
  // the entry could have been replaced by a named pipe.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(fileError("open", path, errno));
  if (::fstat(file.fd, &st) != 0) return std::unexpected(fileError("stat", path, errno));
  if (!readable(st.st_mode)) return std::unexpected(notRegular(path));
  return readAll(file, path);
}

Result<struct stat> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fileError("stat", path, errno));
  return st;
}

Result<std::vector<DirEntry>> listDirectory(const std::string& dir) {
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

  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(stream.get());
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
  const int dfd = ::dirfd(stream.get());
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

}  // namespace platform
