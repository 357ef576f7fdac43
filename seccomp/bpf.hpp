// Classic-BPF instructions as the kernel's seccomp filter reads them, their builders and the
// kernel constants the policy compiler uses.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace seccomp {

// One instruction in the kernel's sock_filter layout: 8 bytes, no padding, host byte order.
struct SockFilter {
  std::uint16_t Code;
  std::uint8_t JT;
  std::uint8_t JF;
  std::uint32_t K;

  bool operator==(const SockFilter&) const = default;

  // One line of 26 characters, line feed included: the name right-aligned in eight columns,
  // then K, JT and JF in hexadecimal ("     Jeq c000003e, 01, 00\n").
  std::string String() const;
};
static_assert(sizeof(SockFilter) == 8);
static_assert(std::is_trivially_copyable_v<SockFilter>);

// Opcodes. A generated program holds only the five combinations named below.
inline constexpr std::uint16_t BPF_LD = 0x00;
inline constexpr std::uint16_t BPF_JMP = 0x05;
inline constexpr std::uint16_t BPF_RET = 0x06;
inline constexpr std::uint16_t BPF_W = 0x00;
inline constexpr std::uint16_t BPF_ABS = 0x20;
inline constexpr std::uint16_t BPF_JA = 0x00;
inline constexpr std::uint16_t BPF_JEQ = 0x10;
inline constexpr std::uint16_t BPF_JSET = 0x40;
inline constexpr std::uint16_t BPF_K = 0x00;

inline constexpr std::uint16_t opLoad = BPF_LD | BPF_W | BPF_ABS;    // 0x20
inline constexpr std::uint16_t opJeq = BPF_JMP | BPF_JEQ | BPF_K;    // 0x15
inline constexpr std::uint16_t opJset = BPF_JMP | BPF_JSET | BPF_K;  // 0x45
inline constexpr std::uint16_t opJump = BPF_JMP | BPF_JA;            // 0x05
inline constexpr std::uint16_t opReturn = BPF_RET | BPF_K;           // 0x06

// Return actions and masks.
inline constexpr std::uint32_t SECCOMP_RET_KILL = 0x00000000;
inline constexpr std::uint32_t SECCOMP_RET_ERRNO = 0x00050000;
inline constexpr std::uint32_t SECCOMP_RET_ALLOW = 0x7fff0000;
inline constexpr std::uint32_t SECCOMP_RET_ACTION = 0x7fff0000;
inline constexpr std::uint32_t SECCOMP_RET_DATA = 0x0000ffff;

inline constexpr std::uint32_t AUDIT_ARCH_X86_64 = 0xc000003e;

// Offsets into the kernel's seccomp_data record.
inline constexpr std::uint64_t seccompDataNr = 0;
inline constexpr std::uint64_t seccompDataArch = 4;
inline constexpr std::uint64_t seccompDataArgs = 16;

constexpr SockFilter bpfStmt(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }

// Keeps the low 32 bits of the offset; callers only pass offsets inside seccomp_data.
constexpr SockFilter bpfLoad(std::uint64_t offset) {
  return bpfStmt(opLoad, static_cast<std::uint32_t>(offset));
}

constexpr SockFilter bpfJeq(std::uint32_t val, std::uint8_t jt, std::uint8_t jf) {
  return {opJeq, jt, jf, val};
}

constexpr SockFilter bpfJset(std::uint32_t val, std::uint8_t jt, std::uint8_t jf) {
  return {opJset, jt, jf, val};
}

// Keeps the low 32 bits of the two's-complement distance.
constexpr SockFilter bpfJump(std::int64_t offset) {
  return bpfStmt(opJump, static_cast<std::uint32_t>(offset));
}

constexpr SockFilter bpfRet(std::uint32_t val) { return bpfStmt(opReturn, val); }

constexpr SockFilter bpfLoadNR() { return bpfLoad(seccompDataNr); }

constexpr SockFilter bpfLoadArch() { return bpfLoad(seccompDataArch); }

// Word 0 is the low half of args[arg], word 1 its high half. Unsigned arithmetic wraps where a
// hand-built index would overflow, and gives the same low 32 bits the instruction keeps.
constexpr SockFilter bpfLoadArg(std::int64_t arg, std::int64_t word) {
  const auto a = static_cast<std::uint64_t>(arg);
  const auto w = static_cast<std::uint64_t>(word);
  return bpfLoad((2 * a + w) * 4 + std::uint64_t{seccompDataArgs});
}

}  // namespace seccomp
