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

// Reads from the descriptor until its end straight into the text, which starts at the size the
// status gave (a regular file's) and grows when the file turns out longer.
Result<std::string> readAll(const Fd& file, const std::string& path, const struct stat& st) {
  std::size_t size = 0;
  std::size_t room = 4096;
  if (S_ISREG(st.st_mode) && st.st_size > 0) room = static_cast<std::size_t>(st.st_size) + 1;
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
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) st.st_mode = 0;  // only a hint of the size: read anyway
  return readAll(file, path, st);
}

Result<std::string> readRegularFile(const std::string& path) {
  // Opening without blocking means a named pipe with no writer cannot make us wait, and looking
  // at what the descriptor holds, not at the name, leaves no gap in which the entry could be
  // swapped. Nothing is read from a descriptor that fails the look.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0) {
    // A socket, or a device without its driver, cannot be opened at all: it is still refused
    // for what it is rather than for the open's own failure.
    const int err = errno;
    if (::stat(path.c_str(), &st) == 0 && !readable(st.st_mode))
      return std::unexpected(notRegular(path));
    return std::unexpected(fileError("open", path, err));
  }
  if (::fstat(file.fd, &st) != 0) return std::unexpected(fileError("stat", path, errno));
  if (!readable(st.st_mode)) return std::unexpected(notRegular(path));
  return readAll(file, path, st);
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
