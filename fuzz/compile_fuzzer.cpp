// The code generator on every policy the parser accepts: it succeeds, its program keeps the
// layout's invariants, and running the program on system calls built from the rules gives the
// verdict the rules give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "seccomp/seccomp.hpp"
#include "tests/support/bpf_interpreter.hpp"

namespace {

using seccomp::SockFilter;
using test_support::SeccompData;

// Returns the policy text followed by the program, one instruction per line with its index in
// front, so that a relative jump in a failure report can be followed by hand. Callers build it
// only once a check has failed.
std::string describe(const std::vector<SockFilter>& bpf, std::string_view text) {
  std::string out(text);
  out += "\n--- program\n";
  // Listing stops after 400 instructions, without a mark, to keep the report of a huge program
  // readable.
  for (std::size_t i = 0; i < bpf.size() && i < 400; ++i)
    out += std::to_string(i) + " " + bpf[i].String();
  return out;
}

// The length is compared first because the reads of bpf[0] to bpf[3] and of bpf.back() have no
// bounds check of their own.
void checkLayout(const std::vector<SockFilter>& bpf, const std::vector<seccomp::policy>& ps,
                 bool longArgs, SockFilter def, std::string_view text) {
  if (bpf.size() != test_support::programLength(ps, longArgs))
    fuzzFail("program length differs from the layout", describe(bpf, text));
  // On x86-64 the comparison at index 1 skips one instruction and lands on the number load at 3;
  // for another architecture it falls through to the kill at 2.
  const SockFilter prologue[] = {seccomp::bpfLoadArch(),
                                 seccomp::bpfJeq(seccomp::AUDIT_ARCH_X86_64, 1, 0),
                                 seccomp::bpfRet(seccomp::SECCOMP_RET_KILL), seccomp::bpfLoadNR()};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(bpf[i] == prologue[i])) fuzzFail("prologue differs", describe(bpf, text));
  }
  if (!(bpf.back() == def)) fuzzFail("last instruction is not the default", describe(bpf, text));
  // Held in 64 bits so that the target sums below cannot wrap: an offset of 0xffffffff plus 1
  // would be 0 in 32 bits and pass as a valid target.
  const std::uint64_t n = bpf.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const SockFilter& f = bpf[i];
    if (f == SockFilter{0, 0, 0, 0}) fuzzFail("placeholder left", describe(bpf, text));
    switch (f.Code) {
      case seccomp::opLoad:
        // Loads take aligned 32-bit words from the 64-byte seccomp_data record, so the last valid
        // offset is 60.
        if (f.JT || f.JF || f.K % 4 || f.K > 60) fuzzFail("bad load", describe(bpf, text));
        break;
      case seccomp::opJeq:
      case seccomp::opJset:
        if (f.JT > 1 || f.JF > 1) fuzzFail("conditional offset over 1", describe(bpf, text));
        // Offsets count from the following instruction: with n = 10, a jump at 8 with JT = 1
        // targets 10, one past the end.
        if (i + 1 + f.JT >= n || i + 1 + f.JF >= n)
          fuzzFail("conditional jump leaves the program", describe(bpf, text));
        break;
      case seccomp::opJump:
        if (f.JT || f.JF) fuzzFail("bad jump", describe(bpf, text));
        if (i + 1 + std::uint64_t{f.K} >= n)
          fuzzFail("jump leaves the program", describe(bpf, text));
        break;
      case seccomp::opReturn:
        break;
      default:
        fuzzFail("unknown opcode", describe(bpf, text));
    }
  }
}

// Argument values that sit on the edges of a comparison: the value itself, one low bit and one
// high bit away, and the value's complement.
void addEdges(std::vector<SeccompData>& out, SeccompData base, const seccomp::argComp& c) {
  // For val 5 these are 5, 4, 0x100000005, 0xfffffffffffffffa and 5 again. The third differs only
  // in the upper half, which separates 64-bit from 32-bit comparison.
  const std::uint64_t vals[] = {c.val, c.val ^ 1, c.val ^ (std::uint64_t{1} << 32), ~c.val,
                                c.val & 0xffffffffu};
  for (std::uint64_t v : vals) {
    base.args[c.idx] = v;
    out.push_back(base);
  }
}

// System calls to try: per rule, one record that meets each alternative as far as it can be
// met, the edges of each comparison, and records with bits taken from the input; then calls
// no rule names, an x32 call and another architecture.
std::vector<SeccompData> records(const std::vector<seccomp::policy>& ps, std::string_view text) {
  // Seeded from the text alone, with no clock or random device. The low bit is forced on because
  // this xorshift would stay at zero forever.
  std::uint64_t state = std::hash<std::string_view>{}(text) | 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<SeccompData> out;
  // Indexed by system call number, so every number that syscallNum gives must stay below 512.
  std::vector<bool> named(512, false);
  for (const auto& p : ps) {
    SeccompData base;
    base.nr = static_cast<std::int32_t>(*seccomp::syscallNum(p.name));
    named[static_cast<std::size_t>(base.nr)] = true;
    out.push_back(base);
    // The caps bound the work per rule: 8 alternatives of 1 + 4 * 5 records, plus the bare and
    // noise records, make at most 170.
    for (std::size_t a = 0; a < p.expr.size() && a < 8; ++a) {
      SeccompData meets = base;
      for (const auto& c : p.expr[a]) {
        // Flipping one bit guarantees a value unlike c.val. When two comparisons share an
        // argument, the later one overwrites the earlier.
        meets.args[c.idx] = c.oper == "!=" ? c.val ^ (std::uint64_t{1} << (next() % 64)) : c.val;
      }
      out.push_back(meets);
      for (std::size_t k = 0; k < p.expr[a].size() && k < 4; ++k)
        addEdges(out, meets, p.expr[a][k]);
    }
    SeccompData noise = base;
    // The low 16 bits come straight from one draw; a higher bit needs both draws to have it set,
    // so large values are sparser.
    for (auto& arg : noise.args) arg = next() & (next() | 0xffff);
    out.push_back(noise);
  }
  for (std::int32_t nr = 0; nr < 512; ++nr) {
    if (!named[static_cast<std::size_t>(nr)]) {
      SeccompData unnamed;
      unnamed.nr = nr;
      out.push_back(unnamed);
      break;
    }
  }
  if (!ps.empty()) {
    SeccompData x32;
    // The number without the x32 bit belongs to a rule, so a program that ignored the bit would
    // give that rule's verdict.
    x32.nr = static_cast<std::int32_t>(*seccomp::syscallNum(ps[0].name) | 0x40000000);
    out.push_back(x32);
    SeccompData i386 = x32;
    // Back to the plain number, which a rule names, so that the architecture alone sets this call
    // apart.
    i386.nr = static_cast<std::int32_t>(*seccomp::syscallNum(ps[0].name));
    i386.arch = 0x40000003;
    out.push_back(i386);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = splitLines(text);
  auto ps = seccomp::parseLines(lines);
  // Text the parser refuses has no rules to compare against, so the run ends here.
  if (!ps) return 0;

  struct Variant {
    bool longArgs;
    SockFilter def;
  };
  // With errno 42 as the default, a kill from the prologue and a fall to the last instruction give
  // different values, which the kill-by-default variant cannot tell apart.
  const Variant variants[] = {
      {true, seccomp::bpfRet(seccomp::SECCOMP_RET_KILL)},
      {false, seccomp::bpfRet(seccomp::SECCOMP_RET_ERRNO | 42)},
  };
  // The launcher's entry gives the 64-bit, kill-by-default program for the same bytes.
  auto viaFile = seccomp::Compile(writeScratch(text));
  auto direct = seccomp::compile(*ps, true, seccomp::bpfRet(seccomp::SECCOMP_RET_KILL));
  if (!viaFile || !direct || *viaFile != *direct)
    fuzzFail("Compile differs from compile with its fixed arguments", std::string(text));

  const std::vector<SeccompData> calls = records(*ps, text);
  for (const Variant& v : variants) {
    auto bpf = seccomp::compile(*ps, v.longArgs, v.def);
    if (!bpf)
      fuzzFail("an accepted policy does not compile", std::string(text) + "\n" + bpf.error().text);
    checkLayout(*bpf, *ps, v.longArgs, v.def, text);
    for (const SeccompData& call : calls) {
      auto got = test_support::runFilter(*bpf, call);
      // The expected value comes from the parsed rules, not from the program, and uses the same
      // argument width as the compiled variant.
      std::uint32_t want = test_support::ruleVerdict(*ps, call, v.longArgs, v.def.K);
      if (!got || *got != want) {
        std::string detail = describe(*bpf, text) + "--- nr " + std::to_string(call.nr) + " arch " +
                             std::to_string(call.arch) + " args";
        for (auto arg : call.args) detail += " " + std::to_string(arg);
        detail += got ? "\ngot " + std::to_string(*got) : "\ngot nothing";
        detail += " want " + std::to_string(want) + (v.longArgs ? " (64-bit)" : " (32-bit)");
        fuzzFail("program and rules disagree", detail);
      }
    }
  }
  return 0;
}
