/*
 * Checks the translation from policy rules to filter programs in two ways: against instruction
 * lists written out by hand, and by running programs in an interpreter and comparing verdicts.
 * Compile starts from a policy file, while compile takes parsed or hand-built records, a flag for
 * comparing all 64 argument bits or only the low 32, and the default return. The random test at
 * the end joins the two halves: generated rules go through compile and runFilter on one side and
 * through ruleVerdict on the other, and both must agree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "seccomp/seccomp.hpp"
#include "tests/support/bpf_interpreter.hpp"
#include "tests/support/temp_dir.hpp"

namespace seccomp {
namespace {

using test_support::TempDir;
using test_support::ruleVerdict;
using test_support::runFilter;
using test_support::SeccompData;

constexpr std::uint32_t allowK = SECCOMP_RET_ALLOW;
constexpr std::uint32_t killK = SECCOMP_RET_KILL;

// One rule of each form: plain allow, errno only, alternatives that fall to the default, and a
// conjunction with its own errno as fallback. The layout and verdict tests share it, so an edit
// here changes both expected tables.
const char* const everyRuleShape =
    "read: 1\n"
    "write: return 1\n"
    "ioctl: arg1 == 0x5401 || arg1 == 0x5413\n"
    "mmap: arg2 & 4 && arg3 != 0x100000000; return 13\n";

SockFilter load(std::uint32_t k) { return bpfLoad(k); }
SockFilter jeq(std::uint32_t k, std::uint8_t jt, std::uint8_t jf) { return bpfJeq(k, jt, jf); }
SockFilter jset(std::uint32_t k, std::uint8_t jt, std::uint8_t jf) { return bpfJset(k, jt, jf); }
SockFilter jump(std::uint32_t k) { return bpfJump(k); }
SockFilter ret(std::uint32_t k) { return bpfRet(k); }

// On a parse error this records a failure and returns an empty list, so the caller carries on with
// no rules instead of dereferencing an error.
std::vector<policy> parsed(const std::string& text) {
  TempDir dir;
  auto ps = parseFile(dir.write("p", text));
  EXPECT_TRUE(ps.has_value()) << ps.error().text;
  return ps ? *ps : std::vector<policy>{};
}

// The list fills args from index 0, so it may hold at most six values; fields not set here, arch
// among them, keep the defaults of SeccompData.
SeccompData call(std::int32_t nr, std::initializer_list<std::uint64_t> args = {}) {
  SeccompData d;
  d.nr = nr;
  std::size_t i = 0;
  for (std::uint64_t a : args) d.args[i++] = a;
  return d;
}

void expectSame(const std::vector<SockFilter>& got, const std::vector<SockFilter>& want) {
  // The size check must come first, since the loop indexes got by want's length. A failed ASSERT
  // leaves only this helper, not the calling test.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << "instruction " << i << ": " << got[i].String() << "want "
                               << want[i].String();
}

TEST(Compile, LaysOutEveryRuleShape) {
  TempDir dir;
  auto prog = Compile(dir.write("example", everyRuleShape));
  ASSERT_TRUE(prog.has_value()) << prog.error().text;
  // A jump counts from the instruction after it: jump(0xf) at 11 lands on 27, the next rule. The
  // syscall number is loaded once, at 3, and each rule tests it without reloading. That works
  // because a rule whose number matched never reaches another rule's number test, by which time
  // the argument loads have replaced it: ioctl leaves through 26 to the default at 43, mmap
  // through its own return at 42. Each 64-bit comparison tests the high half first, and for != a
  // differing high half jumps straight to the allow, 37 to 41.
  const std::vector<SockFilter> want = {
      load(0x4),       jeq(0xc000003e, 1, 0),
      ret(0x0),        load(0x0),  // 0-3
      jeq(0x0, 1, 0),  jump(0x1),
      ret(0x7fff0000),  // 4-6 read
      jeq(0x1, 1, 0),  jump(0x1),
      ret(0x50001),                // 7-9 write
      jeq(0x10, 1, 0), jump(0xf),  // 10-11 ioctl
      load(0x1c),      jeq(0x0, 1, 0),
      jump(0x4),  // 12-14
      load(0x18),      jeq(0x5401, 1, 0),
      jump(0x1),       ret(0x7fff0000),  // 15-18
      load(0x1c),      jeq(0x0, 1, 0),
      jump(0x4),  // 19-21
      load(0x18),      jeq(0x5413, 1, 0),
      jump(0x1),       ret(0x7fff0000),  // 22-25
      jump(0x10),                        // 26
      jeq(0x9, 1, 0),  jump(0xe),        // 27-28 mmap
      load(0x24),      jset(0x0, 0, 1),
      jump(0x3),  // 29-31
      load(0x20),      jset(0x4, 1, 0),
      jump(0x7),  // 32-34
      load(0x2c),      jeq(0x1, 1, 0),
      jump(0x3),  // 35-37
      load(0x28),      jeq(0x0, 0, 1),
      jump(0x1),       ret(0x7fff0000),  // 38-41
      ret(0x5000d),                      // 42
      ret(0x0),                          // 43
  };
  expectSame(*prog, want);
}

TEST(Compile, EveryRuleShapeVerdicts) {
  auto ps = parsed(everyRuleShape);
  auto wide = compile(ps, true, bpfRet(killK));
  auto narrow = compile(ps, false, bpfRet(killK));
  ASSERT_TRUE(wide && narrow);
  // The full program has 44 instructions; each of the four comparisons drops its high-half load,
  // test and jump, so 44 - 4 * 3 = 32.
  EXPECT_EQ(narrow->size(), 32u);

  constexpr std::uint32_t eperm = SECCOMP_RET_ERRNO | 1, eacces = SECCOMP_RET_ERRNO | 13;
  SeccompData i386 = call(0);
  // Number 0 is allowed by the read rule, so only the architecture check can give the kill verdict
  // for this call.
  i386.arch = 0x40000003;
  struct Case {
    const char* what;
    SeccompData data;
    std::uint32_t wide, narrow;
  };
  // The two columns part where only high halves matter. The mmap constant 0x100000000 has a low
  // half of 0, so for argument 0 the narrow program finds 0 != 0 false and returns 13, while the
  // wide one sees different high halves and allows.
  const Case cases[] = {
      {"read", call(0), allowK, allowK},
      {"write", call(1, {1, 2, 3}), eperm, eperm},
      {"ioctl 0x5401", call(16, {3, 0x5401}), allowK, allowK},
      {"ioctl 0x5413", call(16, {3, 0x5413}), allowK, allowK},
      {"ioctl 0x100005401", call(16, {3, 0x100005401}), killK, allowK},
      {"ioctl 7", call(16, {3, 7}), killK, killK},
      {"mmap 4, 0", call(9, {0, 0, 4, 0}), allowK, eacces},
      {"mmap 4, 1", call(9, {0, 0, 4, 1}), allowK, allowK},
      {"mmap 4, 0x100000001", call(9, {0, 0, 4, 0x100000001}), allowK, allowK},
      {"mmap 4, 0x100000000", call(9, {0, 0, 4, 0x100000000}), eacces, eacces},
      {"mmap 3, 0", call(9, {0, 0, 3, 0}), eacces, eacces},
      {"mmap 0x400000000, 0", call(9, {0, 0, 0x400000000, 0}), eacces, eacces},
      {"open", call(2), killK, killK},
      {"x32 read", call(0x40000000), killK, killK},
      {"i386", i386, killK, killK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runFilter(*wide, c.data), c.wide) << c.what;
    EXPECT_EQ(runFilter(*narrow, c.data), c.narrow) << c.what << " (low 32 bits only)";
  }
}

TEST(Compile, EmptyPolicyGivesFiveInstructions) {
  TempDir dir;
  for (const char* text : {"", "# nothing\n\n"}) {
    auto prog = Compile(dir.write("empty", text));
    ASSERT_TRUE(prog.has_value());
    expectSame(*prog, {load(4), jeq(0xc000003e, 1, 0), ret(0), load(0), ret(0)});
  }
  // The architecture check kills even when the filter-wide default allows.
  auto allowAll = compile({}, true, bpfRet(allowK));
  ASSERT_TRUE(allowAll.has_value());
  expectSame(*allowAll, {load(4), jeq(0xc000003e, 1, 0), ret(0), load(0), ret(allowK)});
}

TEST(Compile, SmallLayouts) {
  const SockFilter head[] = {load(4), jeq(0xc000003e, 1, 0), ret(0), load(0)};
  struct Case {
    const char* what;
    std::vector<policy> ps;
    bool longArgs;
    std::vector<SockFilter> body;  // behind the four prologue instructions
  };
  const SockFilter allow = bpfRet(allowK);
  // Offsets can be checked by counting from the rule's first instruction: in the ioctl case
  // without def, jump(8) at 1 lands on 10, the default, and the closing jump(0) at 9 lands there
  // too. That jump(0) is emitted even for the last rule, where falling through would do the same.
  const Case cases[] = {
      {"rule without condition",
       {{"getpid", {}, allow, ret(0x50005)}},
       true,
       {jeq(39, 1, 0), jump(1), ret(0x50005), ret(0)}},
      {"last rule without def: both jumps land on the default",
       {{"ioctl", {{{0, "==", 0xffffffffffffffff}}}, allow, std::nullopt}},
       true,
       {jeq(16, 1, 0), jump(8), load(20), jeq(0xffffffff, 1, 0), jump(4), load(16),
        jeq(0xffffffff, 1, 0), jump(1), ret(allowK), jump(0), ret(0)}},
      {"& with a high bit only",
       {{"ioctl", {{{2, "&", 0x100000000}}}, allow, std::nullopt}},
       true,
       {jeq(16, 1, 0), jump(8), load(36), jset(1, 0, 1), jump(3), load(32), jset(0, 1, 0), jump(1),
        ret(allowK), jump(0), ret(0)}},
      {"without long the high halves are never loaded",
       {{"ioctl", {{{1, "==", 0x100005401}, {5, "!=", 0}}}, allow, ret(0x50001)}},
       false,
       {jeq(16, 1, 0), jump(8), load(24), jeq(0x5401, 1, 0), jump(4), load(56), jeq(0, 0, 1),
        jump(1), ret(allowK), ret(0x50001), ret(0)}},
      {"neither alternatives nor def",
       {{"read", {}, allow, std::nullopt}},
       true,
       {jeq(0, 1, 0), jump(1), jump(0), ret(0)}},
  };
  for (const Case& c : cases) {
    auto prog = compile(c.ps, c.longArgs, bpfRet(killK));
    ASSERT_TRUE(prog.has_value()) << c.what;
    std::vector<SockFilter> want(std::begin(head), std::end(head));
    want.insert(want.end(), c.body.begin(), c.body.end());
    SCOPED_TRACE(c.what);
    expectSame(*prog, want);
  }
}

TEST(Compile, RefusesRecordsTheParserNeverMakes) {
  const SockFilter allow = bpfRet(allowK);
  struct Case {
    std::vector<policy> ps;
    std::string error;
  };
  // A valid rule or comparison stands before the bad one in the first two cases, so one bad entry
  // must fail the whole compile. The last case shows that the operator is quoted with its control
  // characters escaped.
  const Case cases[] = {
      {{{"read", {}, allow, allow}, {"foo", {}, allow, allow}}, "unknown syscall: foo"},
      {{{"ioctl", {{{1, "==", 1}, {1, "<", 2}}}, allow, std::nullopt}}, "unknown operator: \"<\""},
      {{{"ioctl", {{{1, "a\"\\\n\t\x01", 2}}}, allow, std::nullopt}},
       "unknown operator: \"a\\\"\\\\\\n\\t\\x01\""},
  };
  for (const Case& c : cases) {
    auto prog = compile(c.ps, true, bpfRet(killK));
    ASSERT_FALSE(prog.has_value()) << c.error;
    EXPECT_EQ(prog.error().text, c.error);
  }
}

TEST(Compile, HandsBackTheParserErrorUnchanged) {
  TempDir dir;
  // One path fails on opening and the other on its second line; whole error values are compared,
  // not just their text.
  for (const std::string& path : {dir.path() + "/missing", dir.write("bad", "read: 1\nfoo: 1")}) {
    auto prog = Compile(path);
    auto ps = parseFile(path);
    ASSERT_FALSE(prog.has_value());
    ASSERT_FALSE(ps.has_value());
    EXPECT_EQ(prog.error(), ps.error());
  }
}

// Random rule sets: the verdict of the generated program, run by the interpreter, must equal
// the verdict computed straight from the rules, for all 64 bits and for the low 32 alone.
class RandomRules {
 public:
  // A fixed seed gives the same sequence on every run, so a failing rule set can be reproduced.
  // Adding or removing a draw anywhere changes everything generated after it.
  explicit RandomRules(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must not be 0.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // Values that stress the high half: zero or all-ones halves, single high bits, and halves
  // that agree with each other.
  std::uint64_t value() {
    std::uint64_t r = rng_();
    switch (below(8)) {
      case 0:
        return 0;
      case 1:
        return ~0ULL;
      case 2:
        return r & 0xffffffff;
      case 3:
        return r << 32;
      case 4:
        return 1ULL << below(64);
      case 5:
        // Copies the low half into the high half: 5 becomes 0x500000005.
        return (r & 0xffffffff) * 0x100000001ULL;
      case 6:
        return below(16);
      default:
        return r;
    }
  }

  std::vector<policy> rules() {
    static const char* const opers[] = {"==", "!=", "&"};
    auto names = syscallNames();
    std::vector<policy> ps;
    std::size_t count = 1 + below(8);
    // Names already taken are drawn again, so a set has one rule per syscall. The loop needs at
    // least count, up to 8, different names in the table.
    while (ps.size() < count) {
      std::string name(names[below(names.size())]);
      bool taken = false;
      for (const policy& p : ps) taken = taken || p.name == name;
      if (taken) continue;
      policy p{name, {}, bpfRet(allowK), std::nullopt};
      // Stays within the low 16 bits, so or-ing it into SECCOMP_RET_ERRNO cannot alter the action
      // bits.
      std::uint32_t errnr = static_cast<std::uint32_t>(below(65536));
      switch (below(4)) {
        case 0:
          p.def = bpfRet(allowK);
          break;  // NAME: 1
        case 1:
          p.def = bpfRet(SECCOMP_RET_ERRNO | errnr);
          break;  // NAME: return N
        case 2:
          break;  // NAME: expr
        default:
          p.def = bpfRet(SECCOMP_RET_ERRNO | errnr);
          break;  // NAME: expr; return N
      }
      // A rule without def must get conditions, or it would say nothing; one with def gets them
      // half the time. So a def of allow can also follow conditions, beyond the forms named in the
      // switch.
      if (p.expr.empty() && (p.def == std::nullopt || below(2) == 0)) {
        std::size_t alternatives = 1 + below(6);
        for (std::size_t a = 0; a < alternatives; ++a) {
          andExpr alt;
          std::size_t comps = 1 + below(4);
          // Braced initialisers are evaluated left to right, which keeps the order of the three
          // draws fixed.
          for (std::size_t c = 0; c < comps; ++c)
            alt.push_back({static_cast<std::int64_t>(below(6)), opers[below(3)], value()});
          p.expr.push_back(std::move(alt));
        }
      }
      ps.push_back(std::move(p));
    }
    return ps;
  }

  // Arguments near the rule's own values (equal, one bit off in either half, one half
  // dropped) mixed with fresh values.
  std::uint64_t argumentFor(const policy& p, std::int64_t idx) {
    std::vector<std::uint64_t> near;
    for (const andExpr& alt : p.expr)
      for (const argComp& c : alt)
        if (c.idx == idx) near.push_back(c.val);
    // The empty check also guards the next line, where below(0) would divide by zero.
    if (near.empty() || below(4) == 0) return value();
    std::uint64_t v = near[below(near.size())];
    // For a rule value of 5 these give 0x100000005, 4, 5, 0, 5 with one random high bit flipped,
    // and 5 itself, so wide and narrow comparisons are pushed to opposite answers.
    switch (below(6)) {
      case 0:
        return v ^ (1ULL << 32);
      case 1:
        return v ^ 1;
      case 2:
        return v & 0xffffffff;
      case 3:
        return v & ~0xffffffffULL;
      case 4:
        return v ^ (1ULL << (32 + below(32)));
      default:
        return v;
    }
  }

 private:
  std::mt19937_64 rng_;
};

TEST(Compile, RandomRulesGiveTheRulesVerdict) {
  RandomRules gen(20261221);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<policy> ps = gen.rules();
    // With errno 99 as default, falling through to the end can be told from the kill of the
    // architecture check; with the kill default the two look alike.
    std::uint32_t def = gen.below(2) ? killK : SECCOMP_RET_ERRNO | 99;
    for (bool longArgs : {true, false}) {
      auto prog = compile(ps, longArgs, bpfRet(def));
      ASSERT_TRUE(prog.has_value()) << prog.error().text;
      ASSERT_EQ(prog->size(), test_support::programLength(ps, longArgs));
      EXPECT_EQ(prog->back(), bpfRet(def));
      // The load, jump, test and return instructions used in these programs all have nonzero
      // codes, so a zero Code marks a slot that was never filled in.
      for (const SockFilter& f : *prog) ASSERT_NE(f.Code, 0) << "placeholder left";

      // An ASSERT inside the lambda returns from the lambda alone: the loops go on after a
      // mismatch, and checked counts only the calls that passed.
      auto check = [&](const SeccompData& d) {
        auto got = runFilter(*prog, d);
        std::uint32_t want = ruleVerdict(ps, d, longArgs, def);
        ASSERT_TRUE(got.has_value()) << "program failed to run for nr " << d.nr;
        ASSERT_EQ(*got, want) << "nr " << d.nr << " args " << std::hex << d.args[0] << " "
                              << d.args[1] << " " << d.args[2] << " " << d.args[3] << " "
                              << d.args[4] << " " << d.args[5] << " long " << longArgs
                              << "\nrules:\n"
                              << [&] {
                                   std::string s;
                                   for (const policy& p : ps) s += p.String() + "\n";
                                   return s;
                                 }();
        ++checked;
      };
      for (const policy& p : ps) {
        // The dereference relies on rules() taking its names from syscallNames().
        auto nr = static_cast<std::int32_t>(*syscallNum(p.name));
        for (int k = 0; k < 24; ++k) {
          SeccompData d = call(nr);
          for (std::int64_t i = 0; i < 6; ++i) d.args[i] = gen.argumentFor(p, i);
          check(d);
        }
      }
      // This number may or may not belong to a rule, so the expected verdict comes from
      // ruleVerdict and is not assumed to be the default.
      SeccompData other = call(static_cast<std::int32_t>(gen.below(323)));
      check(other);
      check(call(static_cast<std::int32_t>(0x40000000 | gen.below(323))));
      check(call(-1));
      // Uses a number that the first rule does name, so a program without a working architecture
      // check would apply that rule.
      SeccompData foreign = call(*syscallNum(ps.front().name));
      foreign.arch = 0x40000003;
      check(foreign);
    }
  }
  // Even with one rule per round there are 24 + 4 calls in each of two modes, 400 * 2 * 28 = 22400
  // in all, so the bound catches loops that hardly ran.
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace seccomp
