/*
 * Checks the text policy::String writes. The first test parses lines and expects one normal
 * spelling, the second builds records by hand to reach forms the parser does not produce, and the
 * third feeds such texts back to parseLine and expects a refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "seccomp/seccomp.hpp"

namespace seccomp {
namespace {

const SockFilter allowRet = bpfRet(SECCOMP_RET_ALLOW);

// Error numbers are written in decimal and comparison values in lower-case hex without leading
// zeros, whatever the input used: "return 010" becomes "return 8", but "arg0 == 010" becomes "arg0
// == 0x8". Spacing is made uniform too.
TEST(PolicyString, WritesTheParsedRuleInOneFixedForm) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"read: 1", "read: 1"},
      {"  read :   1  ", "read: 1"},
      {"write: return 1", "write: return 1"},
      {"write:return1", "write: return 1"},
      {"write: return 0x1", "write: return 1"},
      {"write: return 010", "write: return 8"},
      {"write: return 0", "write: return 0"},
      {"write: return 65535", "write: return 65535"},
      {"ioctl: arg1 == 0x5401; return 1", "ioctl: arg1 == 0x5401; return 1"},
      {"ioctl:arg1==171", "ioctl: arg1 == 0xab"},
      {"ioctl: arg1 == 0XAB || arg1 == 0x13", "ioctl: arg1 == 0xab || arg1 == 0x13"},
      {"mmap: arg2 & 4 && arg3 != 0x100000000; return 13",
       "mmap: arg2 & 0x4 && arg3 != 0x100000000; return 13"},
      {"mmap: arg2&4&&arg3!=0 ;return 13", "mmap: arg2 & 0x4 && arg3 != 0x0; return 13"},
      {"mmap: arg0 == 010", "mmap: arg0 == 0x8"},
      {"mmap: arg0 == 18446744073709551615", "mmap: arg0 == 0xffffffffffffffff"},
      {"ioctl: arg1 == 2 || arg0 == 1", "ioctl: arg1 == 0x2 || arg0 == 0x1"},
      {"ioctl:\targ5 & 0\t&&arg4!=00 ||arg0==0x0000ff",
       "ioctl: arg5 & 0x0 && arg4 != 0x0 || arg0 == 0xff"},
  };
  for (const Case& c : cases) {
    auto p = parseLine(c.line);
    ASSERT_TRUE(p.has_value()) << c.line << ": " << p.error().text;
    EXPECT_EQ(p->String(), c.text) << c.line;
  }
}

TEST(PolicyString, ShowsActionsByTheirCodeAndAction) {
  const orExpr oneComp = {{{1, "==", 0x5401}}};
  struct Case {
    const char* what;
    policy p;
    std::string text;
  };
  // A return is judged by its action bits: 0x80050005 still reads as errno 5, and 0x7fff0003 as
  // allow. The instruction code counts as well, so a load with the allow value is written out as
  // an instruction. The match action appears after "?" when it differs from the plain allow in any
  // field, even if just JT.
  const Case cases[] = {
      {"errno with bit 31 set", {"write", {}, allowRet, bpfRet(0x80050005)}, "write: return 5"},
      {"errno 65535", {"write", {}, allowRet, bpfRet(0x0005ffff)}, "write: return 65535"},
      {"allow with data bits", {"read", {}, allowRet, bpfRet(0x7fff0003)}, "read: 1"},
      {"allow action on a load",
       {"read", {}, allowRet, bpfLoad(0x7fff0000)},
       "read:     Load 7fff0000, 00, 00\n"},
      {"kill return",
       {"read", {}, allowRet, bpfRet(SECCOMP_RET_KILL)},
       "read:   Return 00000000, 00, 00\n"},
      {"neither expression nor def", {"read", {}, allowRet, std::nullopt}, "read: "},
      {"then differs only in JT",
       {"read", {}, SockFilter{0x06, 1, 0, 0x7fff0000}, std::nullopt},
       "read:  ? 1"},
      {"then an errno return",
       {"ioctl", oneComp, bpfRet(0x50001), std::nullopt},
       "ioctl: arg1 == 0x5401 ? return 1"},
      {"allow def with expression",
       {"ioctl", oneComp, allowRet, allowRet},
       "ioctl: arg1 == 0x5401; 1"},
      {"unchecked operator and index",
       {"ioctl", {{{7, "<", 0}}}, allowRet, std::nullopt},
       "ioctl: arg7 < 0x0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.String(), c.text) << c.what;
}

// These lines are texts the test above expects from String, so the round trip holds for parsed
// records but not for arbitrary ones. After ";" the parser takes "return n" and not "1".
TEST(PolicyString, TextsOfRecordsTheParserNeverMakesAreRefused) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"read: ", "invalid syntax"},
      {"ioctl: arg1 == 0x5401 ? return 1", "invalid expression: arg1 == 0x5401 ? return 1"},
      {"ioctl: arg1 == 0x5401; 1", "invalid syntax"},
      {"read:   Return 00000000, 00, 00\n", "invalid expression: Return 00000000, 00, 00"},
  };
  for (const Case& c : cases) {
    auto p = parseLine(c.line);
    ASSERT_FALSE(p.has_value()) << c.line;
    EXPECT_EQ(p.error().text, c.error);
  }
}

}  // namespace
}  // namespace seccomp
