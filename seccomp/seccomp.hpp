// The seccomp policy compiler: reads a policy file, generates the x86-64 classic-BPF filter
// program that enforces it, and installs that program on the calling process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "seccomp/bpf.hpp"

namespace seccomp {

// One comparison of a condition: args[idx] OPER val, over all 64 bits.
struct argComp {
  std::int64_t idx = 0;
  std::string oper;  // "==", "!=" or "&", as written
  std::uint64_t val = 0;

  bool operator==(const argComp&) const = default;
};

// The comparisons of one alternative, joined by "&&", in the order written.
using andExpr = std::vector<argComp>;
// The alternatives of a condition, joined by "||", in the order written.
using orExpr = std::vector<andExpr>;

// One rule of a policy file.
struct policy {
  std::string name;   // the system call's name; the parser takes only names the table holds
  orExpr expr;        // empty for a rule without condition
  SockFilter then{};  // the answer when an alternative holds; the parser makes it the allow return
  // The answer when no alternative holds, or the only answer of a rule without condition;
  // absent means the filter-wide default.
  std::optional<SockFilter> def;

  bool operator==(const policy&) const = default;

  // The rule as one line of policy syntax, which the parser reads back to an equal record.
  std::string String() const;
};

// The x86-64 number of a system call, by its exact name; nothing for any other text.
std::optional<std::int64_t> syscallNum(std::string_view name);
// The names of system calls 0 to 322; a name's index is its number.
std::span<const std::string_view> syscallNames();

platform::Result<policy> parseLine(std::string_view line);
// Lines without their line feeds; line numbers in errors count from 1.
platform::Result<std::vector<policy>> parseLines(std::span<const std::string_view> lines);
platform::Result<std::vector<policy>> parseFile(const std::string& path);

// Lays the rules out behind the architecture check and in front of def. With longArgs every
// comparison tests all 64 bits of its argument; without, the low 32 bits alone.
platform::Result<std::vector<SockFilter>> compile(const std::vector<policy>& ps, bool longArgs,
                                                  SockFilter def);
// The allow-list filter for the policy file at path: every call no rule allows is killed.
platform::Result<std::vector<SockFilter>> Compile(const std::string& path);

// System call 157 with option and at most four further arguments (the rest 0).
platform::Result<void> prctl(std::uintptr_t option, std::initializer_list<std::uintptr_t> args);
// System call 317; gives the kernel's non-negative result.
platform::Result<long> seccomp(std::uintptr_t operation, std::uintptr_t flags, void* uargs);
// Loads the program as a filter synchronised over every thread of the process.
platform::Result<void> Load(const std::vector<SockFilter>& bpf);
// Sets no-new-privileges, then loads the program.
platform::Result<void> Install(const std::vector<SockFilter>& bpf);

}  // namespace seccomp
