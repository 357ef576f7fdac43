// The text form of a rule, in the syntax of a policy file.
#include <cstdio>

#include "seccomp/seccomp.hpp"

namespace seccomp {

std::string policy::String() const {
  std::string buf;
  buf.reserve(name.size() + 2 + expr.size() * 32);

  // The action an instruction stands for; an instruction that is neither an error-number nor
  // an allow return shows as itself.
  auto pret = [&buf](SockFilter f) {
    if (f.Code == opReturn && (f.K & SECCOMP_RET_ACTION) == SECCOMP_RET_ERRNO) {
      buf += "return ";
      buf += std::to_string(f.K & SECCOMP_RET_DATA);
    } else if (f.Code == opReturn && (f.K & SECCOMP_RET_ACTION) == SECCOMP_RET_ALLOW) {
      buf += "1";
    } else {
      buf += f.String();
    }
  };

  buf += name;
  buf += ": ";
  for (std::size_t a = 0; a < expr.size(); ++a) {
    if (a > 0) buf += " || ";
    for (std::size_t c = 0; c < expr[a].size(); ++c) {
      const argComp& cmp = expr[a][c];
      if (c > 0) buf += " && ";
      char val[32];
      std::snprintf(val, sizeof val, "0x%llx", static_cast<unsigned long long>(cmp.val));
      buf += "arg";
      buf += std::to_string(cmp.idx);
      buf += ' ';
      buf += cmp.oper;
      buf += ' ';
      buf += val;
    }
  }
  if (then != bpfRet(SECCOMP_RET_ALLOW)) {
    buf += " ? ";
    pret(then);
  }
  if (def) {
    if (!expr.empty()) buf += "; ";
    pret(*def);
  }
  return buf;
}

}  // namespace seccomp
