/*
 * Pins the encoding of filter instructions: the builders' fields, the byte layout, equality and
 * the printed form are compared with literal values, so a change in encoding fails here. The tests
 * share no state and need no order. Argument loads follow one formula, offset 16 + 8 * argument +
 * 4 * word, where word 1 is the high half.
 */
#include "seccomp/bpf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace seccomp {
namespace {

TEST(SockFilter, HasTheKernelByteLayout) {
  SockFilter f = bpfJeq(AUDIT_ARCH_X86_64, 1, 0);
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), &f, sizeof f);
  // Code 0x0015 and K 0xc000003e are stored low byte first, as on x86-64, with JT and JF as single
  // bytes between them.
  std::array<unsigned char, 8> want{0x15, 0x00, 0x01, 0x00, 0x3e, 0x00, 0x00, 0xc0};
  EXPECT_EQ(bytes, want);
}

TEST(SockFilter, BuildersFillTheFields) {
  struct Case {
    const char* what;
    SockFilter got;
    SockFilter want;  // {Code, JT, JF, K}
  };
  const Case cases[] = {
      {"bpfStmt", bpfStmt(0x35, 7), {0x35, 0, 0, 7}},
      {"bpfLoad", bpfLoad(0x24), {0x20, 0, 0, 0x24}},
      {"bpfLoad keeps the low 32 bits", bpfLoad(4294967300ULL), {0x20, 0, 0, 4}},
      {"bpfJeq", bpfJeq(0xdeadbeef, 1, 0), {0x15, 1, 0, 0xdeadbeef}},
      {"bpfJset", bpfJset(4, 0, 1), {0x45, 0, 1, 4}},
      {"bpfJump", bpfJump(15), {0x05, 0, 0, 15}},
      {"bpfJump(0) is the next instruction", bpfJump(0), {0x05, 0, 0, 0}},
      {"bpfJump of -1", bpfJump(-1), {0x05, 0, 0, 0xffffffff}},
      {"bpfRet", bpfRet(SECCOMP_RET_ALLOW), {0x06, 0, 0, 0x7fff0000}},
      {"bpfRet kill", bpfRet(SECCOMP_RET_KILL), {0x06, 0, 0, 0}},
      {"bpfLoadNR", bpfLoadNR(), {0x20, 0, 0, 0}},
      {"bpfLoadArch", bpfLoadArch(), {0x20, 0, 0, 4}},
      {"bpfLoadArg(0, 0)", bpfLoadArg(0, 0), {0x20, 0, 0, 16}},
      {"bpfLoadArg(1, 1)", bpfLoadArg(1, 1), {0x20, 0, 0, 0x1c}},
      {"bpfLoadArg(2, 1)", bpfLoadArg(2, 1), {0x20, 0, 0, 36}},
      {"bpfLoadArg(5, 0)", bpfLoadArg(5, 0), {0x20, 0, 0, 56}},
      {"bpfLoadArg(5, 1)", bpfLoadArg(5, 1), {0x20, 0, 0, 60}},
  };
  // Comparing field by field names the wrong field on failure and does not lean on operator==,
  // which has its own test.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.Code, c.want.Code) << c.what;
    EXPECT_EQ(c.got.JT, c.want.JT) << c.what;
    EXPECT_EQ(c.got.JF, c.want.JF) << c.what;
    EXPECT_EQ(c.got.K, c.want.K) << c.what;
  }
}

// Only a hand-built record can hold an index this large. The offset wraps modulo 2^64 instead
// of overflowing, which a sanitized build would stop at.
TEST(SockFilter, ArgumentLoadOfAHugeIndexWraps) {
  // Evaluated at compile time, where signed overflow would be an error: INT64_MAX * 8 wraps to -8,
  // and 16 - 8 + 4 = 12.
  static_assert(bpfLoadArg(INT64_MAX, 1).K == 12);
  struct Case {
    std::int64_t arg, word;
    std::uint32_t k;
  };
  // (2^61 + 1) * 8 wraps to 8, so its word 1 lies at 16 + 8 + 4 = 28; 2^62 and INT64_MIN wrap to 0
  // and leave 16.
  const Case cases[] = {
      {std::int64_t{1} << 62, 0, 16},
      {(std::int64_t{1} << 61) + 1, 1, 28},
      {INT64_MAX, 1, 12},
      {INT64_MIN, 0, 16},
      {-1, 0, 8},
  };
  for (const Case& c : cases) {
    // Through volatile, so that the compiler cannot fold the call away from the sanitizer.
    volatile std::int64_t arg = c.arg, word = c.word;
    EXPECT_EQ(bpfLoadArg(arg, word).K, c.k) << c.arg << " " << c.word;
  }
}

TEST(SockFilter, EqualityComparesAllFourFields) {
  SockFilter allow = bpfRet(SECCOMP_RET_ALLOW);
  EXPECT_EQ((SockFilter{0x06, 0, 0, 0x7fff0000}), allow);
  // Each of these differs from allow in one field, in the order JT, JF, K, Code, so an operator==
  // that skipped a field would fail here.
  for (SockFilter other : {SockFilter{0x06, 1, 0, 0x7fff0000}, SockFilter{0x06, 0, 1, 0x7fff0000},
                           SockFilter{0x06, 0, 0, 0x7fff0001}, SockFilter{0x16, 0, 0, 0x7fff0000}})
    EXPECT_NE(other, allow) << other.String();
  // The kill return is not the all-zero instruction: its Code is 0x06.
  EXPECT_NE(bpfRet(SECCOMP_RET_KILL), (SockFilter{0, 0, 0, 0}));
}

TEST(SockFilter, StringIsOneFixedWidthLine) {
  struct Case {
    SockFilter f;
    const char* line;
  };
  // The name, or the code in four hex digits, is right-aligned in 8 columns; K takes 8 digits, JT
  // and JF 2 each, which with separators and newline makes 26.
  const Case cases[] = {
      {bpfLoadArch(), "    Load 00000004, 00, 00\n"},
      {bpfJeq(AUDIT_ARCH_X86_64, 1, 0), "     Jeq c000003e, 01, 00\n"},
      {bpfRet(SECCOMP_RET_ALLOW), "  Return 7fff0000, 00, 00\n"},
      {bpfLoadArg(1, 1), "    Load 0000001c, 00, 00\n"},
      {bpfJump(15), "    Jump 0000000f, 00, 00\n"},
      {bpfJset(4, 1, 0), "    Jset 00000004, 01, 00\n"},
      {{0x35, 2, 3, 0x10}, "    0035 00000010, 02, 03\n"},
      {{0, 0, 0, 0}, "    0000 00000000, 00, 00\n"},
      {bpfRet(SECCOMP_RET_KILL), "  Return 00000000, 00, 00\n"},
      // Only the exact codes have names: 0x0120 differs from Load in a high bit.
      {{0x0120, 0, 0, 4}, "    0120 00000004, 00, 00\n"},
      {{0xffff, 0xff, 0xff, 0xffffffff}, "    ffff ffffffff, ff, ff\n"},
  };
  for (const Case& c : cases) {
    std::string s = c.f.String();
    EXPECT_EQ(s, c.line);
    EXPECT_EQ(s.size(), 26u) << s;
  }
}

}  // namespace
}  // namespace seccomp
