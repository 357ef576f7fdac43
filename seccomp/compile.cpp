// The filter code generator: a one-pass assembler with forward labels.
#include <array>
#include <cstdio>

#include "seccomp/seccomp.hpp"

namespace seccomp {

namespace {

using platform::makeError;

// "%q": the text in double quotes, with the escapes that keep it on one readable line.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", unsigned{c});
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

// Every jump goes forward to the next place of its label. A conditional jump only ever skips
// the one unconditional jump behind it, so no distance depends on classic BPF's 8-bit jump
// offsets; the unconditional jumps carry 32 bits.
class Assembler {
 public:
  enum Label { nextand, nextor, nextcall, defaultLabel, labelCount };

  void emit(SockFilter insn) { bpf_.push_back(insn); }

  // A placeholder (the all-zero instruction) that label() turns into a jump.
  void jump(Label name) {
    ref_[name].push_back(bpf_.size());
    emit(SockFilter{0, 0, 0, 0});
  }

  void label(Label name) {
    for (std::size_t i : ref_[name])
      bpf_[i] = bpfJump(static_cast<std::int64_t>(bpf_.size() - i - 1));
    ref_[name].clear();
  }

  void jeq(std::uint32_t val, Label target) {
    emit(bpfJeq(val, 0, 1));
    jump(target);
  }
  void jne(std::uint32_t val, Label target) {
    emit(bpfJeq(val, 1, 0));
    jump(target);
  }
  void jset(std::uint32_t val, Label target) {
    emit(bpfJset(val, 0, 1));
    jump(target);
  }
  void jnset(std::uint32_t val, Label target) {
    emit(bpfJset(val, 1, 0));
    jump(target);
  }

  // The labels that still have placeholders waiting, by name; empty when all are resolved.
  std::string unresolved() const {
    static constexpr std::array<const char*, labelCount> names = {"nextand", "nextor", "nextcall",
                                                                  "default"};
    std::string list;
    for (std::size_t l = 0; l < labelCount; ++l)
      if (!ref_[l].empty()) list += (list.empty() ? "" : " ") + std::string(names[l]);
    return list;
  }

  const std::vector<SockFilter>& program() const { return bpf_; }
  std::vector<SockFilter> take() { return std::move(bpf_); }

 private:
  std::vector<SockFilter> bpf_;
  std::array<std::vector<std::size_t>, labelCount> ref_;
};

}  // namespace

platform::Result<std::vector<SockFilter>> compile(const std::vector<policy>& ps, bool longArgs,
                                                  SockFilter def) {
  using L = Assembler::Label;
  Assembler a;

  a.emit(bpfLoadArch());
  a.emit(bpfJeq(AUDIT_ARCH_X86_64, 1, 0));
  // Another architecture numbers its calls differently: always killed, whatever def says.
  a.emit(bpfRet(SECCOMP_RET_KILL));
  a.emit(bpfLoadNR());

  for (const policy& p : ps) {
    auto nr = syscallNum(p.name);
    if (!nr) return std::unexpected(makeError("unknown syscall: " + p.name));
    a.jne(static_cast<std::uint32_t>(*nr), L::nextcall);

    for (const andExpr& alternative : p.expr) {
      for (const argComp& c : alternative) {
        auto high = static_cast<std::uint32_t>(c.val >> 32);
        auto low = static_cast<std::uint32_t>(c.val);
        if (c.oper == "==") {
          if (longArgs) {
            a.emit(bpfLoadArg(c.idx, 1));
            a.jne(high, L::nextor);
          }
          a.emit(bpfLoadArg(c.idx, 0));
          a.jne(low, L::nextor);
        } else if (c.oper == "!=") {
          if (longArgs) {
            a.emit(bpfLoadArg(c.idx, 1));
            a.jne(high, L::nextand);
          }
          a.emit(bpfLoadArg(c.idx, 0));
          a.jeq(low, L::nextor);
        } else if (c.oper == "&") {
          if (longArgs) {
            a.emit(bpfLoadArg(c.idx, 1));
            a.jset(high, L::nextand);
          }
          a.emit(bpfLoadArg(c.idx, 0));
          a.jnset(low, L::nextor);
        } else {
          return std::unexpected(makeError("unknown operator: " + quote(c.oper)));
        }
        a.label(L::nextand);
      }
      a.emit(p.then);
      a.label(L::nextor);
    }

    if (p.def)
      a.emit(*p.def);
    else
      a.jump(L::defaultLabel);
    a.label(L::nextcall);
  }

  a.label(L::defaultLabel);
  a.emit(def);

  // The layout places every label after its last jump, so this only guards against a fault in
  // the generator itself: never hand out a program that still holds a placeholder.
  if (std::string labels = a.unresolved(); !labels.empty()) {
    std::string text = "unresolved labels (" + labels + ") in program:\n";
    for (const SockFilter& f : a.program()) text += f.String();
    return std::unexpected(makeError(std::move(text)));
  }
  return a.take();
}

platform::Result<std::vector<SockFilter>> Compile(const std::string& path) {
  // The rules and the program grow with the policy, which sets no limit of its own: running out
  // of memory fails the compile.
  return platform::catchOutOfMemory([&]() -> platform::Result<std::vector<SockFilter>> {
    auto ps = parseFile(path);
    if (!ps) return std::unexpected(std::move(ps.error()));
    return compile(*ps, true, bpfRet(SECCOMP_RET_KILL));
  });
}

}  // namespace seccomp
