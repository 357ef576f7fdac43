// Policy files and lines that a careless or hostile editor could write: huge files, huge lines,
// huge conditions, NUL and non-ASCII bytes. Each must parse or fail with its one error.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seccomp/seccomp.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::TempDir;

using seccomp::SockFilter;

// A valid instruction used as filler, so that a long program has nothing wrong with it but its
// length.
constexpr SockFilter allowRet = seccomp::bpfRet(seccomp::SECCOMP_RET_ALLOW);

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The complete text expected from Load for n instructions. The limit it names is itself allowed,
// so 65536 is the first count to be refused.
std::string tooBig(std::size_t n) {
  return "filter program too big: " + std::to_string(n) + " bpf instructions (limit = 65535)";
}

constexpr std::size_t MB = 1024 * 1024;

TEST(HostilePolicyFile, TenMegabytesParseOrFailCleanly) {
  TempDir dir;
  std::string comments =
      repeat("# just a comment line of some length, nothing else\n", 10 * MB / 52);
  std::string alternatives = "ioctl: arg1 == 0x1";
  while (alternatives.size() < 10 * MB) alternatives += " || arg1 == 0x12345";
  std::string noise(10 * MB, '\0');
  // A fixed seed gives the same noise on every run, so a failure can be repeated. The unsigned
  // product wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  std::uint32_t seed = 12345;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }

  struct Case {
    const char* name;
    std::string content;
    // When set, the file must compile to exactly this many instructions and error is unused; when
    // empty, error is compared as a prefix.
    std::optional<std::size_t> length;  // the program's length when it compiles
    std::string error;                  // the start of the error otherwise
  };
  // The first alternative and the text before it take 18 bytes and each further one takes 19. The
  // loop stops at the first length of 10 MiB or more, which gives 551,883 alternatives.
  const std::size_t alts = (alternatives.size() - 18) / 19 + 1;
  // At seven instructions for each alternative, the long rule comes to 3,863,189 in all. The
  // random bytes are held only to the prefix "line ", since the line that fails first is not fixed
  // here.
  const Case cases[] = {
      {"comments then a rule", comments + "read: 1\n", 8, ""},
      {"one rule of many alternatives", alternatives, 4 + 2 + alts * 7 + 1 + 1, ""},
      {"NUL bytes", std::string(10 * MB, '\0'), std::nullopt, "line 1: invalid syntax"},
      {"random bytes", noise, std::nullopt, "line "},
      {"one line feed after another", std::string(10 * MB, '\n'), 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("policy", c.content);
    auto bpf = seccomp::Compile(path);
    if (c.length) {
      ASSERT_TRUE(bpf.has_value()) << bpf.error().text.substr(0, 200);
      EXPECT_EQ(bpf->size(), *c.length);
      // Compiling has no size limit of its own in this test: the oversized program is built in
      // full, and Load is where it must be refused.
      if (bpf->size() > 65535) {
        auto loaded = seccomp::Load(*bpf);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().text, tooBig(bpf->size()));
      }
    } else {
      ASSERT_FALSE(bpf.has_value());
      EXPECT_EQ(bpf.error().text.substr(0, c.error.size()), c.error);
    }
  }
}

// One line of a megabyte, in each place where a matcher could go quadratic, recurse per
// character or misjudge a long run of digits.
TEST(HostilePolicyLine, OneMegabyteLines) {
  const std::string blanks(MB, ' ');
  const std::string word(MB, 'a');
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty when the line is a rule
    // Stays 0 for a rule without a condition, whose expr is empty.
    std::size_t alternatives = 0;
    std::uint64_t value = 0;
  };
  // The zero runs show that the number of digits must not decide whether a value fits: a million
  // zeros and a 1 after 0x are still 1, while a million nines are too large. For ampersands or
  // bars alone the expected error ends after the colon, because the piece it names is empty.
  const Case cases[] = {
      {"blanks around the colon", "read" + blanks + ":" + blanks + "1", ""},
      {"white space around the rule", blanks + "\t\r\v\f" + "read: 1" + blanks, ""},
      {"non-breaking spaces around the rule", repeat("\xc2\xa0", MB / 2) + "read: 1", ""},
      {"a long name", word + ": 1", "unknown syscall: " + word},
      {"a long return word", "write: return " + word, "invalid errno: " + word},
      {"octal zeros", "read: arg0 == " + std::string(MB, '0'), "", 1, 0},
      {"hexadecimal leading zeros", "read: arg0 == 0x" + std::string(MB, '0') + "1", "", 1, 1},
      {"too many digits", "read: arg0 == " + std::string(MB, '9'),
       "invalid value: arg0 == " + std::string(MB, '9')},
      {"ampersands only", "read: " + std::string(MB, '&'), "invalid expression: "},
      {"bars only", "read: " + std::string(MB, '|'), "invalid expression: "},
      {"blanks inside a comparison", "read: arg0" + blanks + "==" + blanks + "5", "", 1, 5},
      {"semicolons", "read: arg0 == 1" + std::string(MB, ';'), "invalid syntax"},
      {"a long comment-like tail", "read: 1 #" + word, "invalid expression: 1 #" + word},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = seccomp::parseLine(c.line);
    if (!c.error.empty()) {
      ASSERT_FALSE(p.has_value());
      // EXPECT_EQ would print both megabyte strings on a mismatch, so the comparison is made
      // inside EXPECT_TRUE and 80 bytes are shown.
      EXPECT_TRUE(p.error().text == c.error) << p.error().text.substr(0, 80);
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error().text.substr(0, 80);
    ASSERT_EQ(p->expr.size(), c.alternatives);
    // A rule without a condition has no expr[0] to look into.
    if (c.alternatives > 0) {
      EXPECT_EQ(p->expr[0][0].val, c.value);
    }
  }
  // The digits mean 7 in octal and in decimal alike, so the result does not depend on how leading
  // zeros are read.
  auto errno7 = seccomp::parseLine("write: return 0" + std::string(MB, '0') + "7");
  ASSERT_TRUE(errno7.has_value());
  EXPECT_EQ(errno7->def, seccomp::bpfRet(seccomp::SECCOMP_RET_ERRNO | 7));
}

// A condition of 100,000 pieces parses, compiles to a program far beyond any 8-bit jump, and
// is then refused by the loader with its own text before the kernel sees it.
TEST(HostilePolicyLine, HundredThousandPieces) {
  constexpr std::size_t n = 100000;
  std::string ors = "ioctl: arg1 == 0";
  std::string ands = "mmap: arg2 != 0";
  // Starts at 1 because piece 0 is already in both strings; the last value is therefore 99999.
  for (std::size_t i = 1; i < n; ++i) {
    ors += " || arg1 == " + std::to_string(i);
    ands += " && arg2 != " + std::to_string(i);
  }
  struct Case {
    std::string line;
    std::size_t alternatives, comparisons, length;
  };
  // The expected lengths are 700,008 instructions for the alternatives and 600,009 for the
  // comparisons joined by &&.
  const Case cases[] = {
      {ors, n, 1, 4 + 2 + n * 7 + 1 + 1},
      {ands + "; return 1", 1, n, 4 + 2 + (n * 6 + 1) + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    auto p = seccomp::parseLine(c.line);
    ASSERT_TRUE(p.has_value()) << p.error().text.substr(0, 80);
    ASSERT_EQ(p->expr.size(), c.alternatives);
    ASSERT_EQ(p->expr.back().size(), c.comparisons);
    // One of the two counts is 1, so the product is n and the last value is 99999 in both cases.
    EXPECT_EQ(p->expr.back().back().val, c.comparisons * c.alternatives - 1);
    // Printing the rule and parsing it again must give an equal rule, which checks every piece and
    // not just the last.
    auto back = seccomp::parseLine(p->String());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == *p);

    std::vector<seccomp::policy> ps{*p};
    auto bpf = seccomp::compile(ps, true, seccomp::bpfRet(seccomp::SECCOMP_RET_KILL));
    ASSERT_TRUE(bpf.has_value()) << bpf.error().text;
    EXPECT_EQ(bpf->size(), c.length);
    auto loaded = seccomp::Load(*bpf);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, tooBig(c.length));
  }
}

TEST(HostileFilter, LoadRefusesProgramsOverTheLimit) {
  // Cut to 16 bits, the width of the length field the kernel takes, these counts would become 0, 1
  // and 0. The check must therefore use the full size, or a huge program would pass as a tiny one.
  for (std::size_t n : {std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 20}) {
    std::vector<SockFilter> bpf(n, allowRet);
    auto loaded = seccomp::Load(bpf);
    ASSERT_FALSE(loaded.has_value()) << n;
    EXPECT_EQ(loaded.error().text, tooBig(n));
  }
}

// NUL bytes and bytes outside ASCII belong to no word and are not white space, except the
// UTF-8 encodings of the Unicode spaces, which trimming removes; a lone byte of such an
// encoding is no space.
TEST(HostilePolicyLine, NulAndNonAsciiBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::string error;  // empty when the line is a rule
  };
  // The literal with \xa9 is split because a hex escape takes every hex digit after it, and the
  // "ad" would become part of it. A non-breaking space is accepted at the ends of a piece, as
  // around &&, but not between arg0 and ==, where trimming does not reach.
  const Case cases[] = {
      {"read\0: 1"s, "invalid syntax"},
      {"\0read: 1"s, "invalid syntax"},
      {"read: 1\0"s, "invalid expression: 1\0"s},
      {"read: arg0 == 1\0"s, "invalid expression: arg0 == 1\0"s},
      {"read: arg0 == 1\0 || arg0 == 2"s, "invalid expression: arg0 == 1\0"s},
      {"write: return 1\0"s, "invalid expression: return 1\0"s},
      {"r\xc3\xa9"
       "ad: 1",
       "invalid syntax"},
      {"read: arg0 == 1 || arg1 == \xff", "invalid expression: arg1 == \xff"},
      {"read: arg0 == \xef\xbc\x91", "invalid expression: arg0 == \xef\xbc\x91"},
      {"read: arg0\xc2\xa0== 1", "invalid expression: arg0\xc2\xa0== 1"},
      {"read: 1\xa0", "invalid expression: 1\xa0"},
      {"read: 1\xc2", "invalid expression: 1\xc2"},
      {"read: 1\x85", "invalid expression: 1\x85"},
      {"\xef\xbb\xbfread: 1", "invalid syntax"},
      {"read: 1\xc2\xa0", ""},
      {"\xe3\x80\x80read: 1\xe2\x80\xa8", ""},
      {"read: arg0 == 1\xc2\x85", ""},
      {"read: arg0 == 1 \xc2\xa0&&\xe2\x80\x8a arg1 == 2", ""},
  };
  for (const Case& c : cases) {
    // PrintToString writes NUL and unprintable bytes as escapes, which keeps the trace readable.
    SCOPED_TRACE(testing::PrintToString(c.line));
    auto p = seccomp::parseLine(c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(p.has_value()) << p.error().text;
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().text, c.error);
    }
  }

  TempDir dir;
  auto bpf = seccomp::Compile(dir.write("nul", "read: 1\n\0\nwrite: 1\n"s));
  ASSERT_FALSE(bpf.has_value());
  EXPECT_EQ(bpf.error().text, "line 2: invalid syntax");
}

}  // namespace
