// The policy file parser. Each line shape is matched by a small scanner of its own: linear in
// the line, no recursion, so a line of any length parses or fails without exhausting the stack.
#include <limits>
#include <unordered_map>

#include "platform/file.hpp"
#include "seccomp/seccomp.hpp"

namespace seccomp {

namespace {

using platform::makeError;

bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A cursor over one text; each step consumes what it matched and reports whether it did.
struct Scan {
  std::string_view s;
  std::size_t pos = 0;

  // [[:word:]]+
  bool word(std::string_view& out) {
    std::size_t start = pos;
    while (pos < s.size() && isWord(s[pos])) ++pos;
    out = s.substr(start, pos - start);
    return pos > start;
  }
  // " *": blanks only, no other white space
  void blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool literal(std::string_view text) {
    if (s.substr(pos).starts_with(text)) {
      pos += text.size();
      return true;
    }
    return false;
  }
  bool atEnd() const { return pos == s.size(); }
};

struct RuleMatch {
  std::string_view name;
  std::string_view cond;   // empty for the rules without condition
  std::string_view errnr;  // empty for the rules without error number
};

// "^([[:word:]]+) *:" — the head every rule shape shares.
bool ruleHead(Scan& sc, RuleMatch& m) {
  if (!sc.word(m.name)) return false;
  sc.blanks();
  return sc.literal(":");
}

// "^([[:word:]]+) *: *1$"
std::optional<RuleMatch> allowRE(std::string_view text) {
  Scan sc{text};
  RuleMatch m;
  if (!ruleHead(sc, m)) return std::nullopt;
  sc.blanks();
  if (!sc.literal("1") || !sc.atEnd()) return std::nullopt;
  return m;
}

// " *return *([[:word:]]+)$", the tail of both rules with an error number
bool returnTail(Scan& sc, RuleMatch& m) {
  sc.blanks();
  if (!sc.literal("return")) return false;
  sc.blanks();
  return sc.word(m.errnr) && sc.atEnd();
}

// "^([[:word:]]+) *: *return *([[:word:]]+)$"
std::optional<RuleMatch> returnRE(std::string_view text) {
  Scan sc{text};
  RuleMatch m;
  if (!ruleHead(sc, m) || !returnTail(sc, m)) return std::nullopt;
  return m;
}

// "^([[:word:]]+) *:([^;]+)$"
std::optional<RuleMatch> exprRE(std::string_view text) {
  Scan sc{text};
  RuleMatch m;
  if (!ruleHead(sc, m)) return std::nullopt;
  m.cond = text.substr(sc.pos);
  if (m.cond.empty() || m.cond.find(';') != std::string_view::npos) return std::nullopt;
  return m;
}

// "^([[:word:]]+) *:([^;]+); *return *([[:word:]]+)$". The condition cannot hold a ";", so it
// ends at the first one.
std::optional<RuleMatch> exprReturnRE(std::string_view text) {
  Scan sc{text};
  RuleMatch m;
  if (!ruleHead(sc, m)) return std::nullopt;
  std::size_t semi = text.find(';', sc.pos);
  if (semi == std::string_view::npos || semi == sc.pos) return std::nullopt;
  m.cond = text.substr(sc.pos, semi - sc.pos);
  sc.pos = semi + 1;
  if (!returnTail(sc, m)) return std::nullopt;
  return m;
}

struct ArgMatch {
  std::string_view idx;
  std::string_view oper;
  std::string_view val;
};

// "^arg([0-5]) *(==|!=|&) *([[:word:]]+)$"
std::optional<ArgMatch> argRE(std::string_view text) {
  Scan sc{text};
  ArgMatch m;
  if (!sc.literal("arg")) return std::nullopt;
  if (sc.atEnd() || text[sc.pos] < '0' || text[sc.pos] > '5') return std::nullopt;
  m.idx = text.substr(sc.pos++, 1);
  sc.blanks();
  std::size_t opStart = sc.pos;
  if (!sc.literal("==") && !sc.literal("!=") && !sc.literal("&")) return std::nullopt;
  m.oper = text.substr(opStart, sc.pos - opStart);
  sc.blanks();
  if (!sc.word(m.val) || !sc.atEnd()) return std::nullopt;
  return m;
}

// Length of the white-space character that the text starts with, in UTF-8, or 0: tab to
// carriage return, blank, and the Unicode spaces U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t spacePrefix(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
  if (s.size() >= 2 && b0 == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (s.size() < 3) return 0;
  unsigned char b1 = byte(1), b2 = byte(2);
  if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
  if (b0 == 0xe2 && b1 == 0x80 &&
      ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
    return 3;
  if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;
  if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

// Length of the white-space character that the text ends with, or 0. No listed sequence is
// the tail of another, so trying each length finds the one character that ends the text.
std::size_t spaceSuffix(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spacePrefix(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = spacePrefix(s)) s.remove_prefix(n);
  while (std::size_t n = spaceSuffix(s)) s.remove_suffix(n);
  return s;
}

// Pieces between non-overlapping occurrences of sep, scanned from the left; empty pieces count.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    pieces.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  pieces.push_back(s);
  return pieces;
}

// "0x"/"0X" then hexadecimal digits, else a leading "0" and octal digits, else decimal digits.
// No sign, no separators, no other prefix; a value above max is no number.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '0') {
    base = 8;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

platform::Result<orExpr> parseCondition(std::string_view cond) {
  orExpr expr;
  for (std::string_view piece : split(cond, "||")) {
    andExpr alternative;
    for (std::string_view raw : split(piece, "&&")) {
      std::string_view text = trim(raw);
      auto m = argRE(text);
      if (!m) return std::unexpected(makeError("invalid expression: " + std::string(text)));
      // The matcher admits only the digits 0 to 5, so this read cannot fail in practice.
      auto idx = parseNumber(m->idx, 5);
      if (!idx) return std::unexpected(makeError("invalid arg: " + std::string(text)));
      auto val = parseNumber(m->val, std::numeric_limits<std::uint64_t>::max());
      if (!val) return std::unexpected(makeError("invalid value: " + std::string(text)));
      alternative.push_back(argComp{static_cast<std::int64_t>(*idx), std::string(m->oper), *val});
    }
    expr.push_back(std::move(alternative));
  }
  return expr;
}

}  // namespace

platform::Result<policy> parseLine(std::string_view line) {
  std::string_view text = trim(line);
  std::optional<SockFilter> def;
  std::optional<RuleMatch> m = allowRE(text);
  if (m) {
    def = bpfRet(SECCOMP_RET_ALLOW);
  } else if (!(m = returnRE(text)) && !(m = exprRE(text)) && !(m = exprReturnRE(text))) {
    return std::unexpected(makeError("invalid syntax"));
  }

  if (!syscallNum(m->name))
    return std::unexpected(makeError("unknown syscall: " + std::string(m->name)));

  orExpr expr;
  if (!m->cond.empty()) {
    auto parsed = parseCondition(m->cond);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    expr = std::move(*parsed);
  }

  if (!m->errnr.empty()) {
    auto n = parseNumber(m->errnr, 0xffff);
    if (!n) return std::unexpected(makeError("invalid errno: " + std::string(m->errnr)));
    def = bpfRet(SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(*n) & SECCOMP_RET_DATA));
  }

  return policy{std::string(m->name), std::move(expr), bpfRet(SECCOMP_RET_ALLOW), def};
}

platform::Result<std::vector<policy>> parseLines(std::span<const std::string_view> lines) {
  std::vector<policy> result;
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t lineno = i + 1;
    if (line.empty() || line.front() == '#') continue;

    auto p = parseLine(line);
    if (!p)
      return std::unexpected(makeError("line " + std::to_string(lineno) + ": " + p.error().text));

    auto [it, fresh] = seen.try_emplace(p->name, lineno);
    if (!fresh)
      return std::unexpected(makeError("lines " + std::to_string(it->second) + "," +
                                       std::to_string(lineno) + ": multiple policies for " +
                                       p->name));
    result.push_back(std::move(*p));
  }
  return result;
}

platform::Result<std::vector<policy>> parseFile(const std::string& path) {
  auto data = platform::readRegularFile(path);
  if (!data) return std::unexpected(std::move(data.error()));
  // Only the line feed ends a line: a carriage return stays with its line and is trimmed
  // later, and a file ending in a line feed has an empty last line.
  std::vector<std::string_view> lines = split(*data, "\n");
  return parseLines(lines);
}

}  // namespace seccomp
