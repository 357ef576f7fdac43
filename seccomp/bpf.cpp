/*
 * Formats one filter instruction as a fixed-width line of text, falling back to the opcode's hex
 * digits.
 */
#include "seccomp/bpf.hpp"

#include <cstdio>

namespace seccomp {

std::string SockFilter::String() const {
  const char* name = nullptr;
  switch (Code) {
    case opLoad:
      name = "Load";
      break;
    case opJeq:
      name = "Jeq";
      break;
    case opJset:
      name = "Jset";
      break;
    case opJump:
      name = "Jump";
      break;
    case opReturn:
      name = "Return";
      break;
    default:
      break;
  }
  // Sits outside the branch because name may still point into it below.
  char code[8];
  if (name == nullptr) {
    std::snprintf(code, sizeof code, "%04x", unsigned{Code});
    name = code;
  }
  char line[64];
  // 8+1+8+2+2+2+2+1 = 26 characters, so n always fits the buffer.
  int n = std::snprintf(line, sizeof line, "%8s %08x, %02x, %02x\n", name, unsigned{K},
                        unsigned{JT}, unsigned{JF});
  return std::string(line, static_cast<std::size_t>(n));
}

}  // namespace seccomp
