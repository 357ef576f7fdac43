// A classic-BPF interpreter for the five opcodes a generated filter holds, run over a
// seccomp_data record, and the verdict the rules give for the same record computed straight
// from the rules. Comparing the two over many records checks every jump of a program.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "seccomp/seccomp.hpp"

namespace test_support {

// The kernel's seccomp_data.
struct SeccompData {
  std::int32_t nr = 0;
  std::uint32_t arch = seccomp::AUDIT_ARCH_X86_64;
  std::uint64_t instruction_pointer = 0;
  std::uint64_t args[6] = {};
};
static_assert(sizeof(SeccompData) == 64);

// The value the program returns for the record, or nothing when the program does what no
// generated program may: an unknown opcode, a load outside the record or off a word boundary,
// a conditional jump further than one instruction, or running off its end.
inline std::optional<std::uint32_t> runFilter(std::span<const seccomp::SockFilter> prog,
                                              const SeccompData& data) {
  unsigned char bytes[sizeof data];
  std::memcpy(bytes, &data, sizeof data);
  std::uint32_t a = 0;
  std::uint64_t pc = 0;
  while (pc < prog.size()) {
    const seccomp::SockFilter& f = prog[pc];
    switch (f.Code) {
      case seccomp::opLoad:
        if (f.JT != 0 || f.JF != 0 || f.K % 4 != 0 || f.K > sizeof data - 4) return std::nullopt;
        std::memcpy(&a, bytes + f.K, 4);
        pc += 1;
        break;
      case seccomp::opJeq:
      case seccomp::opJset: {
        if (f.JT > 1 || f.JF > 1) return std::nullopt;
        bool holds = f.Code == seccomp::opJeq ? a == f.K : (a & f.K) != 0;
        pc += 1 + (holds ? f.JT : f.JF);
        break;
      }
      case seccomp::opJump:
        if (f.JT != 0 || f.JF != 0) return std::nullopt;
        pc += 1 + std::uint64_t{f.K};
        break;
      case seccomp::opReturn:
        return f.K;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

inline bool comparisonHolds(const seccomp::argComp& c, const SeccompData& data, bool longArgs) {
  std::uint64_t arg = data.args[c.idx];
  std::uint64_t val = c.val;
  if (!longArgs) {
    arg &= 0xffffffffu;
    val &= 0xffffffffu;
  }
  if (c.oper == "==") return arg == val;
  if (c.oper == "!=") return arg != val;
  return (arg & val) != 0;  // "&"
}

// What the rules say for the record: another architecture is killed; the first rule that names
// the call decides, its first holding alternative allowing the call, else its own def, else
// the filter-wide def; a call no rule names gets the filter-wide def.
inline std::uint32_t ruleVerdict(const std::vector<seccomp::policy>& ps, const SeccompData& data,
                                 bool longArgs, std::uint32_t def) {
  if (data.arch != seccomp::AUDIT_ARCH_X86_64) return seccomp::SECCOMP_RET_KILL;
  for (const seccomp::policy& p : ps) {
    auto nr = seccomp::syscallNum(p.name);
    if (!nr || static_cast<std::uint32_t>(*nr) != static_cast<std::uint32_t>(data.nr)) continue;
    for (const seccomp::andExpr& alternative : p.expr) {
      bool all = true;
      for (const seccomp::argComp& c : alternative) all = all && comparisonHolds(c, data, longArgs);
      if (all) return p.then.K;
    }
    return p.def ? p.def->K : def;
  }
  return def;
}

// How many instructions the generator lays out for the rules: five of the filter's own (the
// architecture check, the number load and the default), and for each rule three (the number
// check, its jump, and its own answer or the jump to the default), plus per alternative one
// return and per comparison two instructions for each 32-bit half compared (a load and a check
// with its jump).
inline std::size_t programLength(const std::vector<seccomp::policy>& ps, bool longArgs) {
  const std::size_t perComparison = longArgs ? 6 : 3;
  std::size_t length = 4 + 1;
  for (const seccomp::policy& p : ps) {
    length += 2 + 1;
    for (const seccomp::andExpr& alternative : p.expr)
      length += perComparison * alternative.size() + 1;
  }
  return length;
}

}  // namespace test_support
