/*
 * Runs the file helpers against real files, links, pipes, sockets and folders made in a fresh
 * temporary folder. Each failure is checked for its text, which names the failing step and the
 * path, and often for its errno, on which isNotExist relies. The helpers differ in how they treat
 * links: listDirectory reports the link itself, while statPath and readRegularFile follow it. One
 * test must run as root, because it drops to an unprivileged user to provoke a refusal.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/as_nobody.hpp"

namespace {

std::string tempDir() {
  std::string templ = ::testing::TempDir() + "readfile.XXXXXX";
  // mkdtemp replaces the X characters in place, so templ holds the real path afterwards and each
  // call gives a new folder.
  char* dir = ::mkdtemp(templ.data());
  EXPECT_NE(dir, nullptr);
  return templ;
}

TEST(ReadFile, ReadsWholeFileWithEveryByte) {
  std::string dir = tempDir();
  std::string path = dir + "/data";
  std::string content(200000, 'x');
  // The early NUL would cut a reader that treats the text as a C string, and the final line feed
  // would expose one that trims.
  content[5] = '\0';
  content.back() = '\n';
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path, std::ios::binary) << content;

  auto got = platform::readFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, content);

  std::ofstream(dir + "/empty");
  auto empty = platform::readFile(dir + "/empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

// A pipe's status tells no size, so the whole text arrives in pieces of unknown number.
TEST(ReadFile, ReadsPastTheFirstPieceWhenNoSizeIsKnown) {
  std::string dir = tempDir();
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string content;
  // Counting numbers make lost or swapped pieces visible, which one repeated letter would not.
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ',';
  // The writer needs its own thread: opening a pipe for writing waits for a reader, and 300,000
  // bytes exceed the 64 KiB that a Linux pipe holds by default.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < content.size();) {
      ssize_t n =
          ::write(fd, content.data() + at, std::min<std::size_t>(5000, content.size() - at));
      if (n <= 0) break;
      // A write may take fewer bytes than offered, so the position moves by what was really
      // written.
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto got = platform::readFile(fifo);
  // The join comes before the assertion, because a failed ASSERT returns and destroying a thread
  // not yet joined ends the program.
  writer.join();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, content);
}

TEST(ReadFile, ReportsOpenAndReadFailures) {
  std::string dir = tempDir();
  auto missing = platform::readFile(dir + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir + "/missing: no such file or directory");
  EXPECT_EQ(missing.error().errnum, ENOENT);

  // A directory can be opened for reading and only the read fails, so the text says "read" and not
  // "open".
  auto directory = platform::readFile(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir + ": is a directory");
  EXPECT_EQ(directory.error().errnum, EISDIR);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(ListDirectory, EveryEntryInByteOrderWithItsOwnStatus) {
  std::string dir = tempDir();
  // The names are created out of order. In byte order '.' comes before capitals, then '_', then
  // small letters, and 0xC3 comes last only if bytes are compared as unsigned.
  for (const char* name : {"b.json", "a.json", "A.json", "\xC3\xA9", "_", "Z", ".hidden"})
    writeFile(dir + "/" + name, "x");
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);

  auto got = platform::listDirectory(dir);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  std::vector<std::string> names;
  for (const auto& e : *got) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.json", "Z", "_", "a.json", "b.json",
                                             "dangling", "link", "sub", "\xC3\xA9"}));
  for (const auto& e : *got) {
    if (e.name == "sub") {
      EXPECT_TRUE(S_ISDIR(e.status.st_mode));
    } else if (e.name == "link" || e.name == "dangling") {
      // Both links report themselves, so the status was taken without following them. The dangling
      // one would otherwise have failed the listing.
      EXPECT_TRUE(S_ISLNK(e.status.st_mode)) << e.name;
    } else {
      EXPECT_TRUE(S_ISREG(e.status.st_mode)) << e.name;
    }
  }

  // The entries "." and ".." are left out, so a new folder lists as empty.
  auto empty = platform::listDirectory(tempDir());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ListDirectory, FailuresKeepTheSystemsNumber) {
  std::string dir = tempDir();
  writeFile(dir + "/file", "x");
  struct Case {
    std::string dir;
    std::string text;
    int errnum;
  };
  // An empty path is not taken for the current folder; it fails like a missing one, with nothing
  // between "open " and the colon.
  const Case cases[] = {
      {dir + "/missing", "open " + dir + "/missing: no such file or directory", ENOENT},
      {"", "open : no such file or directory", ENOENT},
      {dir + "/file", "open " + dir + "/file: not a directory", ENOTDIR},
  };
  for (const auto& c : cases) {
    auto got = platform::listDirectory(c.dir);
    ASSERT_FALSE(got.has_value()) << c.dir;
    EXPECT_EQ(got.error().text, c.text);
    EXPECT_EQ(got.error().errnum, c.errnum);
  }
}

// A directory that others may read but not search: its names can be listed, the status of
// its entries cannot be taken by anyone but root.
TEST(ListDirectory, AnEntryWhoseStatusCannotBeTakenFailsTheListing) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to switch to an unprivileged user";
  std::string top = tempDir();
  // mkdtemp creates the folder with mode 0700, which would stop the unprivileged user before it
  // reached the folder under test.
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  std::string dir = top + "/unsearchable";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  writeFile(dir + "/a.json", "{}");
  // For others, 0744 grants reading without searching: the names can be listed, but lstat on an
  // entry fails.
  ASSERT_EQ(::chmod(dir.c_str(), 0744), 0);

  // The outcome comes back as a string, so the lambda folds the size or the error and its number
  // into one text.
  std::string out = runAsNobody([&dir] {
    auto got = platform::listDirectory(dir);
    return got ? "listed " + std::to_string(got->size())
               : got.error().text + " errnum=" + std::to_string(got.error().errnum);
  });
  EXPECT_EQ(out, "lstat " + dir + "/a.json: permission denied errnum=" + std::to_string(EACCES));
}

TEST(StatPath, FollowsLinks) {
  std::string dir = tempDir();
  writeFile(dir + "/file", "x");
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);

  auto st = platform::statPath(dir + "/link");
  ASSERT_TRUE(st.has_value());
  // A regular file is reported although the path is a link, so the status belongs to its target.
  EXPECT_TRUE(S_ISREG(st->st_mode));

  auto dangling = platform::statPath(dir + "/dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().text, "stat " + dir + "/dangling: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(dangling.error()));

  // A file used as a folder gives ENOTDIR, which does not count as "not existing", unlike the
  // dangling link above.
  auto under = platform::statPath(dir + "/file/x");
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().text, "stat " + dir + "/file/x: not a directory");
  EXPECT_FALSE(platform::isNotExist(under.error()));
}

TEST(ReadRegularFile, RefusesWhatIsNeitherFileNorDirectoryWithoutWaiting) {
  std::string dir = tempDir();
  writeFile(dir + "/file", "content");
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (dir + "/fifolink").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir + "/sock";
  // sun_path is a small array, 108 bytes on Linux. The strict comparison leaves room for the
  // terminating NUL, which copy does not write and the zeroed addr supplies.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  // Binding creates the socket's entry in the folder; no listener is needed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // value_or turns a failure into "?", which cannot equal the content.
  EXPECT_EQ(platform::readRegularFile(dir + "/file").value_or("?"), "content");
  EXPECT_EQ(platform::readRegularFile(dir + "/link").value_or("?"), "content");
  // Nobody ever writes to the pipe: a reader that waited would hang the test here.
  for (const std::string& path :
       {dir + "/fifo", dir + "/fifolink", sockPath, std::string("/dev/null")}) {
    auto got = platform::readRegularFile(path);
    ASSERT_FALSE(got.has_value()) << path;
    // Opening a socket file fails by itself on Linux and /dev/null could be read at once, yet all
    // four must give this same text.
    EXPECT_EQ(got.error().text, "open " + path + ": not a regular file");
  }
  ::close(sock);

  // A directory is let through to the read, so its error is the one readFile gives.
  auto directory = platform::readRegularFile(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir + ": is a directory");

  auto missing = platform::readRegularFile(dir + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir + "/missing: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(missing.error()));
}

}  // namespace
