/*
 * Runs the calls that read a whole file, list a directory and take a path's status against real
 * files, links, pipes, a socket and kernel files. Apart from the test that reads a kernel file,
 * each test builds its own temporary directory and compares the result, the exact error text and
 * often the system's error number. Where a call must run without privileges or with little memory,
 * a helper runs it and hands back a string, and the outcome is folded into that string for
 * comparison. One test forks directly, because it needs a second process blocked on a pipe while
 * the reader is tried.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::TempDir;

TEST(ReadRegularFile, ReadsWholeFileWithEveryByte) {
  TempDir dir;
  // The NUL at index 5 would stop a reader that treats the content as a C string after five bytes,
  // and the final newline would expose one that trims line ends.
  std::string content(200000, 'x');
  content[5] = '\0';
  content.back() = '\n';
  auto got = platform::readRegularFile(dir.write("data", content));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, content);

  // An empty file is a success holding an empty string, not an error.
  auto empty = platform::readRegularFile(dir.write("empty", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

// The kernel's files state no size, so their text arrives in pieces of unknown number.
TEST(ReadRegularFile, ReadsPastTheSizeTheStatusGave) {
  const std::string path = "/proc/kallsyms";
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The expected bytes come from a stream, independently of the call under test. The lower bound
  // guards the premise: a short file could arrive in one piece and would show nothing about
  // reading on.
  ASSERT_GT(content.size(), 100000u) << path << " is needed as a file longer than it says";
  auto got = platform::readRegularFile(path);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, content);
}

TEST(ReadRegularFile, ReportsOpenAndReadFailures) {
  TempDir dir;
  // Error text is the operation, the path and the system's message, so callers can tell a failed
  // open from a failed read.
  auto missing = platform::readRegularFile(dir.path() + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/missing: no such file or directory");
  EXPECT_EQ(missing.error().errnum, ENOENT);

  // A directory can be opened for reading and only the read is refused, so the expected text
  // starts with "read" rather than "open".
  auto directory = platform::readRegularFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir.path() + ": is a directory");
  EXPECT_EQ(directory.error().errnum, EISDIR);
}

TEST(ListDirectory, EveryEntryInByteOrderWithItsOwnStatus) {
  const TempDir tmp;
  const std::string dir = tmp.path();
  // In byte order '.' (0x2E) comes before capitals, capitals before '_' (0x5F) and that before
  // small letters. The name starting with 0xC3 comes last only if bytes compare as unsigned; as
  // signed values it would come first.
  for (const char* name : {"b.json", "a.json", "A.json", "\xC3\xA9", "_", "Z", ".hidden"})
    test_support::writeFile(dir + "/" + name, "x");
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);

  auto got = platform::listDirectory(dir);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  std::vector<std::string> names;
  for (const auto& e : *got) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.json", "Z", "_", "a.json", "b.json",
                                             "dangling", "link", "sub", "\xC3\xA9"}));
  // Each status must describe the entry itself. Following links would show "link" as a directory,
  // and "dangling" would have no target to describe.
  for (const auto& e : *got) {
    if (e.name == "sub") {
      EXPECT_TRUE(S_ISDIR(e.status.st_mode));
    } else if (e.name == "link" || e.name == "dangling") {
      EXPECT_TRUE(S_ISLNK(e.status.st_mode)) << e.name;
    } else {
      EXPECT_TRUE(S_ISREG(e.status.st_mode)) << e.name;
    }
  }

  // An empty directory gives an empty list, so "." and ".." are not reported as entries.
  const TempDir emptyDir;
  auto empty = platform::listDirectory(emptyDir.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ListDirectory, FailuresKeepTheSystemsNumber) {
  const TempDir tmp;
  const std::string dir = tmp.path();
  test_support::writeFile(dir + "/file", "x");
  struct Case {
    std::string dir;
    std::string text;
    int errnum;
  };
  // The empty path is refused like a missing one, which leaves nothing between "open " and the
  // colon in its text.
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
  const TempDir tmp;
  const std::string top = tmp.path();
  // Others need search permission on the parent to reach the subdirectory at all; with it, the
  // only refusal left is the one under test.
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  std::string dir = top + "/unsearchable";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  test_support::writeFile(dir + "/a.json", "{}");
  // The mode is set by chmod because the umask can take bits away from what mkdir is given. 0744
  // leaves others the read bit without the search bit.
  ASSERT_EQ(::chmod(dir.c_str(), 0744), 0);

  // Both outcomes become text, so a listing that wrongly succeeds shows up in the comparison as
  // "listed 1".
  std::string out = test_support::runAsNobody([&dir] {
    auto got = platform::listDirectory(dir);
    return got ? "listed " + std::to_string(got->size())
               : got.error().text + " errnum=" + std::to_string(got.error().errnum);
  });
  EXPECT_EQ(out, "lstat " + dir + "/a.json: permission denied errnum=" + std::to_string(EACCES));
}

TEST(StatPath, FollowsLinks) {
  const TempDir tmp;
  const std::string dir = tmp.path();
  test_support::writeFile(dir + "/file", "x");
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);

  auto st = platform::statPath(dir + "/link");
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(S_ISREG(st->st_mode));

  auto dangling = platform::statPath(dir + "/dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().text, "stat " + dir + "/dangling: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(dangling.error()));

  // A path that goes through a regular file fails with "not a directory". isNotExist must not
  // count that as absence, unlike the dangling link above.
  auto under = platform::statPath(dir + "/file/x");
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().text, "stat " + dir + "/file/x: not a directory");
  EXPECT_FALSE(platform::isNotExist(under.error()));
}

TEST(ReadRegularFile, RefusesWhatIsNeitherFileNorDirectoryWithoutWaiting) {
  const TempDir tmp;
  const std::string dir = tmp.path();
  test_support::writeFile(dir + "/file", "content");
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (dir + "/fifolink").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir + "/sock";
  // The strict comparison leaves room for a closing NUL, which copy() does not write; it comes
  // from the zero initialisation of addr.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // A failed read turns into "?", which mismatches the content instead of dereferencing a missing
  // value.
  EXPECT_EQ(platform::readRegularFile(dir + "/file").value_or("?"), "content");
  EXPECT_EQ(platform::readRegularFile(dir + "/link").value_or("?"), "content");
  // Nobody ever writes to the pipe: a reader that waited would hang the test here.
  for (const std::string& path : {dir + "/fifo", dir + "/fifolink", sockPath,
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    // The link to the pipe is refused like the pipe, so the kind that counts is the target's.
    // Without the refusal /dev/null would read as an empty file and /dev/zero would never end.
    auto got = platform::readRegularFile(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().text, "open " + path + ": not a regular file");
  }
  ::close(sock);

  // A directory keeps its own message and is not reported as "not a regular file".
  auto directory = platform::readRegularFile(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir + ": is a directory");

  auto missing = platform::readRegularFile(dir + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir + "/missing: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(missing.error()));
}

// Opening a named pipe for reading releases a writer waiting in its own open; opening a device
// can act on it. Neither is opened at all.
TEST(ReadRegularFile, NeverOpensWhatItRefuses) {
  const TempDir tmp;
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child exits as soon as its open returns, which is how a release is noticed later. _exit
  // skips the exit handlers and buffered output that the child copied from the test process.
  if (writer == 0) {
    ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
    ::_exit(0);
  }
  // Only once the writer waits inside open() can a reader's open release it.
  const std::string syscallFile = "/proc/" + std::to_string(writer) + "/syscall";
  bool waiting = false;
  // Waits up to 1000 rounds of 5 ms, about five seconds. The first field of this kernel file is
  // the number of the call a process is blocked in; for a running process it is a word, which
  // fails to parse as a number. The two numbers compared are those of x86-64 Linux.
  for (int i = 0; i < 1000 && !waiting; ++i) {
    std::ifstream in(syscallFile);
    long nr = -1;
    waiting = (in >> nr) && (nr == 2 || nr == 257);  // open, openat
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(waiting) << "the writer never blocked in open()";

  auto got = platform::readRegularFile(fifo);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "open " + fifo + ": not a regular file");
  // Gives a released writer time to exit. After that, 0 from waitpid with WNOHANG means the child
  // is still running, so nothing opened the pipe. The child is then killed and reaped, since it
  // would otherwise wait for a reader for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the waiting writer was released";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

// The system stops at the first NUL of a path, so "file\0.x" would name "file". Every operation
// refuses such a path as the system refuses a bad argument, and shows the NUL escaped.
TEST(FilePaths, APathHoldingANulIsRefusedNeverCutShort) {
  const TempDir tmp;
  const std::string file = tmp.write("file", "x");
  // The explicit length 3 is needed because the literal starts with a NUL and would otherwise
  // count as empty.
  const std::string withNul = file + std::string("\0.x", 3);
  const std::string shown = file + "\\x00.x";
  struct Case {
    const char* what;
    platform::Result<void> got;
    std::string text;
  };
  // Throws away the value and keeps only success or the error, so results of three different types
  // fit one table.
  auto drop = [](const auto& r) -> platform::Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The calls run while this table is built. Each path cut at its NUL names something that exists,
  // the file or the temporary directory, so a call that cut it short would succeed and fail the
  // test.
  const Case cases[] = {
      {"read", drop(platform::readRegularFile(withNul)), "open " + shown + ": invalid argument"},
      {"status", drop(platform::statPath(withNul)), "stat " + shown + ": invalid argument"},
      {"listing", drop(platform::listDirectory(tmp.path() + std::string("\0/x", 3))),
       "open " + tmp.path() + "\\x00/x: invalid argument"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error().text, c.text) << c.what;
    EXPECT_EQ(c.got.error().errnum, EINVAL) << c.what;
  }
}

// A sparse file claims a size it costs nothing to make: it is refused before anything is
// allocated for it.
TEST(ReadRegularFile, AFileLargerThanTheMachinesMemoryFailsBeforeAllocating) {
  const TempDir tmp;
  const std::string path = tmp.write("sparse", "");
  // Grows the file to 2^40 bytes, 1 TiB, without writing data. The shift needs a 64-bit operand,
  // as it would overflow an int.
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{1} << 40), 0);
  auto got = platform::readRegularFile(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "read " + path + ": cannot allocate memory");
  EXPECT_EQ(got.error().errnum, ENOMEM);
}

#if BRENLOW_TEST_ALLOCATION_FAILURE
// At the limit itself the file is refused before the allocation; just below it the allocation
// fails, since the process already uses some of its address space.
TEST(ReadRegularFile, AFileBeyondTheAddressSpaceLeftFailsWithoutEndingTheProgram) {
  const TempDir tmp;
  const std::string path = tmp.write("sparse", "");
  // The limit is set inside the child so that the test process keeps its own address space.
  const std::string out = test_support::inChild([&path]() -> std::string {
    const std::uint64_t limit = test_support::limitAddressSpace(std::uint64_t{256} << 20);
    if (limit == 0) return "cannot limit the address space";
    std::string seen;
    // The file is sized from the limit the helper returned, so the two sizes straddle the point
    // where the refusal changes from a size check to a failed allocation.
    for (std::uint64_t size : {limit, limit - 1}) {
      if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return "truncate failed";
      auto got = platform::readRegularFile(path);
      seen += got ? "read " + std::to_string(got->size()) + " bytes\n" : got.error().text + "\n";
    }
    return seen;
  });
  // Both ways of failing must read the same to the caller, hence the same line twice.
  const std::string line = "read " + path + ": cannot allocate memory\n";
  EXPECT_EQ(out, line + line);
}
#endif

}  // namespace
