/*
 * Tests the policy parser from single lines up to whole files, and the handling of a policy too
 * big for the memory at hand. Small builders make the expected records, and one table of accepted
 * lines feeds two tests: parsing each line, and writing its record out as text and parsing that
 * again. Refused input is checked by its exact message, so the tables also fix which fault is
 * reported when a line has several. File tests write their content to a temporary folder and read
 * it back through parseFile or Compile. Anything that would limit the test process itself runs in
 * a forked child.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "seccomp/seccomp.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace seccomp {
namespace {

using test_support::TempDir;

const SockFilter allowRet = bpfRet(SECCOMP_RET_ALLOW);

// The record has no alternatives, so none can hold and the last field, def, decides the call. That
// is why the allow value must stand there as well as in the third field, then.
policy allowRule(std::string name) { return {std::move(name), {}, allowRet, allowRet}; }
// n shares one word with the action: the OR keeps SECCOMP_RET_ERRNO intact only while n fits in
// the low 16 bits, so 65535 is the largest value a case may pass.
policy returnRule(std::string name, std::uint32_t n) {
  return {std::move(name), {}, allowRet, bpfRet(SECCOMP_RET_ERRNO | n)};
}
// Without errnr, def stays empty, which leaves a call that matches no alternative to the
// filter-wide default. An errnr of 0 is not the same as none: "arg4 & 0; return 0" expects a def
// holding SECCOMP_RET_ERRNO with number 0.
policy exprRule(std::string name, orExpr expr, std::optional<std::uint32_t> errnr = {}) {
  std::optional<SockFilter> def;
  if (errnr) def = bpfRet(SECCOMP_RET_ERRNO | *errnr);
  return {std::move(name), std::move(expr), allowRet, def};
}

// Turns success into a fixed text, so a test can compare one string and an input wrongly accepted
// shows up as an ordinary mismatch, without reading an error that isn't there.
template <class T>
std::string errorOf(const platform::Result<T>& r) {
  return r ? std::string("(no error)") : r.error().text;
}

// The line is a C string, so a case here cannot contain a NUL byte: the text would end at it.
struct Accepted {
  const char* line;
  policy want;
};

// Lines the parser takes, with the record each gives.
const std::vector<Accepted>& acceptedLines() {
  // In an expected expression the outer list holds the alternatives joined by "||" and each inner
  // list the comparisons joined by "&&". So {{{0, "==", 1}}, {{1, "!=", 2}, {2, "&", 3}}} is one
  // comparison, or two together. Numbers follow C prefixes: "010" is expected as 8 and "0XfF" as
  // 255. Repeated comparisons and their order are kept as written.
  static const std::vector<Accepted> cases = {
      {"read: 1", allowRule("read")},
      {"read:1", allowRule("read")},
      {"read : 1", allowRule("read")},
      {"read:   1", allowRule("read")},
      {"  read: 1  ", allowRule("read")},
      {"_sysctl: 1", allowRule("_sysctl")},
      {"pread64: 1", allowRule("pread64")},
      {"\xe3\x80\x80read: 1\xc2\xa0\t\r", allowRule("read")},  // U+3000 before, U+00A0 after
      {"\xc2\x85\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xafread: 1\xe2\x81\x9f\xe2\x80\xa9\v\f",
       allowRule("read")},
      {"write: return 1", returnRule("write", 1)},
      {"write:return 5", returnRule("write", 5)},
      {"write: return5", returnRule("write", 5)},
      {"write : return   7", returnRule("write", 7)},
      {"write: return 65535", returnRule("write", 65535)},
      {"write: return 0x1", returnRule("write", 1)},
      {"write: return 0XfF", returnRule("write", 255)},
      {"write: return 010", returnRule("write", 8)},
      {"write: return 0", returnRule("write", 0)},
      {"ioctl: arg1 == 0x10 || arg1 == 0x20",
       exprRule("ioctl", {{{1, "==", 16}}, {{1, "==", 32}}})},
      {"ioctl:arg1==1", exprRule("ioctl", {{{1, "==", 1}}})},
      {"ioctl:\targ1 == 1\t", exprRule("ioctl", {{{1, "==", 1}}})},
      {"ioctl: arg1 == 0xffffffffffffffff", exprRule("ioctl", {{{1, "==", ~0ULL}}})},
      {"mmap: arg0 == 18446744073709551615", exprRule("mmap", {{{0, "==", ~0ULL}}})},
      {"mmap: arg5 != 0777", exprRule("mmap", {{{5, "!=", 0777}}})},
      {"mmap: arg2 & 4 && arg3 != 0x100000000; return 13",
       exprRule("mmap", {{{2, "&", 4}, {3, "!=", 0x100000000ULL}}}, 13)},
      {"mmap: arg2&4&&arg3!=0 ;return 13", exprRule("mmap", {{{2, "&", 4}, {3, "!=", 0}}}, 13)},
      // "&&" binds tighter than "||".
      {"ioctl: arg0 == 1 || arg1 != 2 && arg2 & 3",
       exprRule("ioctl", {{{0, "==", 1}}, {{1, "!=", 2}, {2, "&", 3}}})},
      {"ioctl: arg1 == 1 && arg1 == 1 || arg1 == 1",
       exprRule("ioctl", {{{1, "==", 1}, {1, "==", 1}}, {{1, "==", 1}}})},
      {"ioctl: arg1 == 2 || arg0 == 1", exprRule("ioctl", {{{1, "==", 2}}, {{0, "==", 1}}})},
      {"ioctl: arg1 == 0x5401; return 1", exprRule("ioctl", {{{1, "==", 0x5401}}}, 1)},
      {"ioctl:arg4 & 0; return 0", exprRule("ioctl", {{{4, "&", 0}}}, 0)},
      // Unicode spaces around a comparison are trimmed too.
      {"ioctl: arg1 == 1\xe2\x80\x83&&\xe2\x80\xa8"
       "arg2 == 0X1f",
       exprRule("ioctl", {{{1, "==", 1}, {2, "==", 31}}})},
  };
  return cases;
}

TEST(ParseLine, AcceptsTheFourRuleShapes) {
  for (const Accepted& c : acceptedLines()) {
    auto got = parseLine(c.line);
    // The assertion must come before the dereference below, and it ends the whole test at the
    // first refused line, while a wrong record only fails its own case.
    ASSERT_TRUE(got.has_value()) << c.line << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

// Compares records and not texts, because several spellings share one record: "read:1" and "read :
// 1" both give allowRule("read"), so the original spelling cannot be recovered. A new accepted
// case is put through this test too.
TEST(PolicyString, ReadsBackToAnEqualRecord) {
  for (const Accepted& c : acceptedLines()) {
    std::string text = c.want.String();
    auto back = parseLine(text);
    ASSERT_TRUE(back.has_value()) << c.line << " -> " << text << ": " << back.error().text;
    EXPECT_EQ(*back, c.want) << c.line << " -> " << text;
  }
}

// The error parseFile gives for a one-line file, after "line 1: ".
struct Refused {
  // ReportsFileLevelFailures reuses this type with a whole file's content here and the complete
  // message, line prefix included, in error.
  std::string line;
  std::string error;
};

TEST(ParseFile, ReportsTheFirstFailureOfALine) {
  // A line with several faults fixes the order of the checks: "foo: arg9 == 1; return 65536" has a
  // bad name, index and error number, and the name is reported. A missing operand is an empty
  // comparison, hence messages that end after the colon. In "|||" the first two bars split the
  // expression and the third stays with the next piece. The value limit is 64 bits:
  // 18446744073709551616 is 2^64, one past the largest.
  const Refused cases[] = {
      // shape
      {"   ", "invalid syntax"},
      {"  # note", "invalid syntax"},
      {"\r", "invalid syntax"},
      {"read", "invalid syntax"},
      {"read:", "invalid syntax"},
      {"read:; return 5", "invalid syntax"},
      {"read\t: 1", "invalid syntax"},
      {": 1", "invalid syntax"},
      {"re-ad: 1", "invalid syntax"},
      {"ioctl: arg1 == 0x5401; 1", "invalid syntax"},
      {"read: 1; return 5; return 6", "invalid syntax"},
      {"read: arg1 == 1; return", "invalid syntax"},
      // name, tested before anything after the colon
      {"READ: 1", "unknown syscall: READ"},
      {"foo: 1", "unknown syscall: foo"},
      {"sys_read: return 1", "unknown syscall: sys_read"},
      {"foo: arg9 == 1; return 65536", "unknown syscall: foo"},
      // comparisons
      {"read:\t1", "invalid expression: 1"},
      {"read:\xc2\xa0"
       "1",
       "invalid expression: 1"},
      {"read: 0", "invalid expression: 0"},
      {"read: 1 # note", "invalid expression: 1 # note"},
      {"read: 1; return 5", "invalid expression: 1"},
      {"read: return", "invalid expression: return"},
      {"write: return -1", "invalid expression: return -1"},
      {"read: ; return 5", "invalid expression: "},
      {"ioctl: arg1 == 1 &&", "invalid expression: "},
      {"ioctl: arg1 == 1 || || arg1 == 2", "invalid expression: "},
      {"ioctl: arg1 == -1", "invalid expression: arg1 == -1"},
      {"ioctl: arg6 == 1", "invalid expression: arg6 == 1"},
      {"ioctl: ARG1 == 1", "invalid expression: ARG1 == 1"},
      {"ioctl: arg 1 == 1", "invalid expression: arg 1 == 1"},
      {"ioctl: arg1 = 1", "invalid expression: arg1 = 1"},
      {"ioctl: arg1\t==\t1", "invalid expression: arg1\t==\t1"},
      {"ioctl: arg1 == 1 | arg1 == 2", "invalid expression: arg1 == 1 | arg1 == 2"},
      {"ioctl: arg1 == 1 ||| arg1 == 2", "invalid expression: | arg1 == 2"},
      {"ioctl: arg1 == 1 &&& arg1 == 2", "invalid expression: & arg1 == 2"},
      {"ioctl: arg1 =! 1", "invalid expression: arg1 =! 1"},
      {"ioctl: arg11 == 1", "invalid expression: arg11 == 1"},
      {"ioctl: \xff\xfe", "invalid expression: \xff\xfe"},
      {"ioctl: arg1 == 1\xc2", "invalid expression: arg1 == 1\xc2"},
      {"read: arg9 == 1; return 65536", "invalid expression: arg9 == 1"},
      // values
      {"ioctl: arg1 == 18446744073709551616", "invalid value: arg1 == 18446744073709551616"},
      {"ioctl: arg1 == 0x10000000000000000", "invalid value: arg1 == 0x10000000000000000"},
      {"ioctl: arg1 == 02000000000000000000000", "invalid value: arg1 == 02000000000000000000000"},
      {"ioctl: arg1 == O_RDONLY", "invalid value: arg1 == O_RDONLY"},
      {"ioctl: arg1 == 0x", "invalid value: arg1 == 0x"},
      {"ioctl: arg1 == 08", "invalid value: arg1 == 08"},
      {"ioctl: arg1 == 0b1", "invalid value: arg1 == 0b1"},
      {"ioctl: arg1 == 1_000", "invalid value: arg1 == 1_000"},
      {"ioctl: arg1 == 0xg", "invalid value: arg1 == 0xg"},
      {"ioctl:arg1==12a ", "invalid value: arg1==12a"},
      // each comparison left to right: shape, index, value; then the error number
      {"ioctl: arg1 == O_RDONLY && arg7 == 1", "invalid value: arg1 == O_RDONLY"},
      {"ioctl: arg7 == 1 || arg1 == O_RDONLY", "invalid expression: arg7 == 1"},
      {"ioctl: arg1 == 1 && arg1 == x; return y", "invalid value: arg1 == x"},
      {"read: arg0 == 1; return 65536", "invalid errno: 65536"},
      // error numbers
      {"write: return EPERM", "invalid errno: EPERM"},
      {"write: return 65536", "invalid errno: 65536"},
      {"write: return 0x10000", "invalid errno: 0x10000"},
      {"write: return 08", "invalid errno: 08"},
      {"write: return 0x", "invalid errno: 0x"},
      {"write: return 1_0", "invalid errno: 1_0"},
  };
  TempDir dir;
  for (const Refused& c : cases) {
    // The content has no final newline, so this also shows that an unterminated last line is
    // parsed and numbered.
    std::string path = dir.write("one.policy", c.line);
    auto got = parseFile(path);
    EXPECT_EQ(errorOf(got), "line 1: " + c.error) << '"' << c.line << '"';
    if (!got) {
      // A fault in the text carries errnum 0, which tells it apart from a failed read, where
      // errnum holds the system's error, such as EISDIR.
      EXPECT_EQ(got.error().errnum, 0);
    }
    // parseLine gives the bare text.
    auto line = parseLine(c.line);
    EXPECT_EQ(line ? std::string("(no error)") : line.error().text, c.error) << c.line;
  }
}

TEST(ParseFile, ReportsFileLevelFailures) {
  std::string rules6 = "read: 1\nwrite: 1\nioctl: 1\nopen: 1\nclose: 1\nmmap: 1\n";
  const Refused cases[] = {
      {"#\n\nfoo: 1", "line 3: unknown syscall: foo"},
      {"read: 1\nbad\nwrite: 1\nioctl: 1\nworse\n", "line 2: invalid syntax"},
      {"\xef\xbb\xbfread: 1\n", "line 1: invalid syntax"},
      {"\xef\xbb\xbf# comment\nread: 1\n", "line 1: invalid syntax"},
      {"# crlf\r\nread: 1\r\n\r\nwrite: 1\r\n", "line 3: invalid syntax"},
      {rules6 + "ioctl: arg0 == 1; return 3\n", "lines 3,7: multiple policies for ioctl"},
      {rules6 + "ioctl: return 3", "lines 3,7: multiple policies for ioctl"},
      {rules6 + "ioctl: bad", "line 7: invalid expression: bad"},
      {"read: 1\nread: 1\nread: 1", "lines 1,2: multiple policies for read"},
  };
  TempDir dir;
  for (const Refused& c : cases) {
    auto got = parseFile(dir.write("file.policy", c.line));
    EXPECT_EQ(errorOf(got), c.error) << '"' << c.line << '"';
  }
}

TEST(ParseFile, ReadsRulesInFileOrder) {
  struct Case {
    std::string content;
    std::vector<policy> want;
  };
  const std::vector<policy> two = {allowRule("read"), returnRule("write", 1)};
  // A file without rules is valid and gives an empty list. A comment line may end in "\r", since
  // the leading "#" already decides it, and a rule may too, since the trailing space is trimmed.
  const Case cases[] = {
      {"", {}},
      {"\n\n# only comments\n#\n\n", {}},
      {"read: 1\nwrite: return 1", two},
      {"read: 1\nwrite: return 1\n", two},
      {"# crlf\r\nread: 1\r\n#\r\nwrite: return 1\r\n", two},
      {"\nread: 1\n#read: 1\n\nwrite: return 1 \n\n", two},
      {"write: return 1\nread: 1\n", {returnRule("write", 1), allowRule("read")}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto got = parseFile(dir.write("ok.policy", c.content));
    ASSERT_TRUE(got.has_value()) << c.content << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.content;
  }
}

TEST(ParseFile, HandsBackTheFileReadingError) {
  TempDir dir;
  auto missing = parseFile(dir.path() + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/missing: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(missing.error()));

  // A directory can be opened for reading and fails only at the read, so the message begins with
  // "read" where the missing file's begins with "open".
  auto directory = parseFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir.path() + ": is a directory");
  EXPECT_EQ(directory.error().errnum, EISDIR);
}

// A named pipe would make the read wait for a writer, a device like /dev/zero would never end.
TEST(ParseFile, ReadsOnlyARegularFile) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // If the check for a regular file were lost, this loop would hang or run on instead of failing
  // an expectation. The pipe has no writer at any time.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    EXPECT_EQ(errorOf(parseFile(path)), "open " + path + ": not a regular file");
    EXPECT_EQ(errorOf(Compile(path)), "open " + path + ": not a regular file");
  }
}

#if BRENLOW_TEST_ALLOCATION_FAILURE
// The rules and the program take several times the policy's own size; with room for the text
// alone, the compile fails and the program goes on.
TEST(Compile, RunningOutOfMemoryFailsTheCompile) {
  TempDir dir;
  std::string rule = "read: arg0 == 0";
  // Builds about 8.9 MB of text in a single rule with 500000 alternatives, against the 24 MiB of
  // headroom granted below.
  for (int i = 1; i < 500000; ++i) rule += " || arg0 == " + std::to_string(i);
  const std::string path = dir.write("big.policy", rule + "\n");
  rule = {};
  // The limit covers the whole address space of a process, so it is set in the child, where it
  // ends with it. If Compile let the exception escape, inChild would report "[threw ...]" and the
  // comparison below would fail.
  const std::string out = test_support::inChild([&path]() -> std::string {
    if (test_support::limitAddressSpace(std::uint64_t{24} << 20) == 0)
      return "cannot limit the address space";
    auto got = Compile(path);
    // An unexpected success comes back as text too, so the failure shows how large the program
    // was.
    if (got) return "compiled " + std::to_string(got->size()) + " instructions";
    return got.error().text + " errnum=" + std::to_string(got.error().errnum);
  });
  EXPECT_EQ(out, "cannot allocate memory errnum=" + std::to_string(ENOMEM));
}
#endif

TEST(ParseLines, CountsSkippedLines) {
  std::vector<std::string_view> lines = {"# head", "", "read: 1", "#", "ioctl: arg1 == 1 &&"};
  auto got = parseLines(lines);
  EXPECT_EQ(errorOf(got), "line 5: invalid expression: ");
  auto none = parseLines({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(ParseLine, HandlesAMegabyteLine) {
  // 100 000 alternatives in one rule.
  std::string line = "ioctl: arg1 == 0x1";
  for (int i = 0; i < 100000; ++i) line += " || arg2 != 7";
  // Each addition is 13 characters, which makes 1300018 with the first comparison.
  ASSERT_GT(line.size(), 1000000u);
  auto got = parseLine(line);
  // An error repeats the text it refuses, so only its start is printed, to keep a failure
  // readable.
  ASSERT_TRUE(got.has_value()) << got.error().text.substr(0, 80);
  // The first comparison plus 100000 identical ones: equal alternatives are not merged.
  ASSERT_EQ(got->expr.size(), 100001u);
  EXPECT_EQ(got->expr.back(), (andExpr{{2, "!=", 7}}));

  // The offending text must come back whole in the message, with no shortening, even at 1 MiB; the
  // same holds for the unknown name below.
  std::string junk = "read: " + std::string(1 << 20, 'x');
  auto bad = parseLine(junk);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "invalid expression: " + std::string(1 << 20, 'x'));

  std::string name(1 << 20, 'a');
  auto unknown = parseLine(name + ": 1");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, "unknown syscall: " + name);
}

}  // namespace
}  // namespace seccomp
