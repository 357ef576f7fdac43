// What the fuzz targets share: how a broken property is reported, the policy file's line
// split, and one scratch file per process for the loaders that take a path.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Prints what broke and aborts, so libFuzzer keeps the input as a crash and the replay tests
// fail on it.
[[noreturn]] inline void fuzzFail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The lines of a policy file as the file reader splits them: at every line feed, so k line
// feeds give k + 1 lines.
inline std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Writes text to this process's scratch file, mode 0644 in a folder of mode 0755 (in memory
// where /dev/shm is there), and gives its path. The folder goes when the process exits.
inline const std::string& writeScratch(std::string_view text) {
  static const std::string path = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static std::string dir = std::string(base) + "/brenlow-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chmod(dir.c_str(), 0755) != 0)
      fuzzFail("cannot make the scratch folder", dir);
    atexit([] {
      unlink((dir + "/input").c_str());
      rmdir(dir.c_str());
    });
    return dir + "/input";
  }();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || fchmod(fd, 0644) != 0) fuzzFail("cannot write the scratch file", path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) fuzzFail("cannot write the scratch file", path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}
