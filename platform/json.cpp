// The JSON reader is our own rather than the JSON library's parser. The launcher runs before
// every start of an application, and the library's parser was the largest part of its own
// cost; the error texts must be exactly ours ("invalid character 'x' at byte 7 of JSON input",
// "unexpected end of JSON input"); and no document, however deep, may make the reader recurse.
// The price of a hand-written parser is paid in tests: the library stays as the oracle that
// this reader must agree with, in the unit tests and in the document fuzz target.
#include "platform/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace platform {

namespace {

// Where a token stopped: it is whole, the input ran out inside it, or a byte of it is wrong.
enum class Scan : std::uint8_t { Done, End, Bad };

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash.
constexpr auto plainInString = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

// A strict reader of one JSON text (RFC 8259; a UTF-8 byte order mark may lead) into the flat
// tree. Nesting is kept on a heap stack, so no document, however deep, makes it recurse, and
// every byte is looked at a bounded number of times.
class Parser {
 public:
  Parser(std::string_view in, std::vector<JsonNode>& nodes)
      : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()), nodes_(nodes) {}

  Result<void> run();

 private:
  struct Open {
    std::uint32_t node;
    std::uint32_t last = JsonNode::none;
  };

  // What is wrong, and where, when a scan gives Bad.
  struct Fault {
    const char* at = nullptr;
    const char* what = "invalid character";
    bool showByte = true;  // the text shows the byte at fault itself
  };

  Scan bad(const char* at, const char* what, bool showByte = true) {
    fault_ = Fault{at, what, showByte};
    return Scan::Bad;
  }
  Result<void> fail(Scan why);
  Result<void> unexpected(const char* at);
  Result<void> tooMany() { return std::unexpected(makeError("JSON document has too many values")); }
  bool tokenRunsOut(const char* at);
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  Scan scanString(const char*& p, std::string* out);
  Scan scanUtf8(const char*& p, std::string* out);
  Scan scanEscape(const char*& p, std::string* out);
  Scan scanHex4(const char*& p, char32_t& value);
  Scan scanNumber(const char*& p);
  Scan scanLiteral(const char*& p, std::string_view word);

  JsonNode* add(JsonKind kind);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<JsonNode>& nodes_;
  std::vector<Open> open_;
  std::string key_;
  Fault fault_;
};

// Every failure but running out of input names the byte at fault, counted from 1, as the text
// for a raw NUL does.
Result<void> Parser::fail(Scan why) {
  if (why == Scan::End) return std::unexpected(makeError("unexpected end of JSON input"));
  std::string text = fault_.what;
  if (fault_.showByte) {
    const auto byte = static_cast<unsigned char>(*fault_.at);
    char shown[8];
    if (byte > 0x20 && byte < 0x7F) {
      std::snprintf(shown, sizeof shown, " '%c'", byte);
    } else {
      std::snprintf(shown, sizeof shown, " 0x%02X", byte);
    }
    text += shown;
  }
  text += " at byte " + std::to_string(fault_.at - begin_ + 1) + " of JSON input";
  return std::unexpected(makeError(std::move(text)));
}

// A byte that cannot come where it stands. When the token that begins there runs on to the end
// of the input, the document is taken for a cut-off one, whatever else is wrong with it.
Result<void> Parser::unexpected(const char* at) {
  if (at == end_ || tokenRunsOut(at)) return fail(Scan::End);
  return fail(bad(at, "invalid character"));
}

// The second look at the bytes from at: the main loop stopped before the token there, because
// no token may begin where it stands, so it has not scanned it. Whether the document is cut off
// or wrong depends on that token alone ({"a" "b is cut off, {"a" "b" is wrong), so it is scanned
// once more, storing nothing, only to choose the text. No byte is looked at more than twice.
bool Parser::tokenRunsOut(const char* at) {
  const char* p = at;
  switch (*p) {
    case '"':
      return scanString(p, nullptr) == Scan::End;
    case 't':
      return scanLiteral(p, "true") == Scan::End;
    case 'f':
      return scanLiteral(p, "false") == Scan::End;
    case 'n':
      return scanLiteral(p, "null") == Scan::End;
    default:
      if (*p == '-' || isDigit(*p)) return scanNumber(p) == Scan::End;
      return false;
  }
}

JsonNode* Parser::add(JsonKind kind) {
  if (nodes_.size() >= JsonNode::none) return nullptr;
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  JsonNode& node = nodes_.emplace_back();
  node.kind = kind;
  if (!open_.empty()) {
    Open& parent = open_.back();
    if (nodes_[parent.node].kind == JsonKind::Object) node.key = std::move(key_);
    if (parent.last == JsonNode::none) {
      nodes_[parent.node].firstChild = index;
    } else {
      nodes_[parent.last].nextSibling = index;
    }
    parent.last = index;
  }
  return &node;
}

Scan Parser::scanLiteral(const char*& p, std::string_view word) {
  for (char c : word) {
    if (p == end_) return Scan::End;
    if (*p != c) return bad(p, "invalid character");
    ++p;
  }
  return Scan::Done;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, ending at the first byte that cannot go on.
Scan Parser::scanNumber(const char*& p) {
  auto digits = [&]() -> Scan {
    if (p == end_) return Scan::End;
    if (!isDigit(*p)) return bad(p, "invalid character");
    while (p != end_ && isDigit(*p)) ++p;
    return Scan::Done;
  };
  if (*p == '-') ++p;
  if (p == end_) return Scan::End;
  if (*p == '0') {
    ++p;
  } else if (Scan s = digits(); s != Scan::Done) {
    return s;
  }
  if (p != end_ && *p == '.') {
    ++p;
    if (Scan s = digits(); s != Scan::Done) return s;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (Scan s = digits(); s != Scan::Done) return s;
  }
  return Scan::Done;
}

// One well-formed UTF-8 sequence of two to four bytes: no overlong form, no surrogate, nothing
// above U+10FFFF.
Scan Parser::scanUtf8(const char*& p, std::string* out) {
  const auto lead = static_cast<unsigned char>(*p);
  int more = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return bad(p, "invalid UTF-8 byte");
  }
  const char* q = p + 1;
  for (int k = 0; k < more; ++k, ++q) {
    if (q == end_) {
      p = q;
      return Scan::End;
    }
    const auto b = static_cast<unsigned char>(*q);
    if (b < lo || b > hi) return bad(q, "invalid UTF-8 byte");
    lo = 0x80;
    hi = 0xBF;
  }
  if (out) out->append(p, static_cast<std::size_t>(q - p));
  p = q;
  return Scan::Done;
}

Scan Parser::scanHex4(const char*& p, char32_t& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    if (p == end_) return Scan::End;
    const int h = hexValue(*p);
    if (h < 0) return bad(p, "invalid hexadecimal digit");
    value = value * 16 + static_cast<char32_t>(h);
    ++p;
  }
  return Scan::Done;
}

// The escape whose backslash p points at. A high surrogate must be followed at once by an
// escaped low one; together they give one code point.
Scan Parser::scanEscape(const char*& p, std::string* out) {
  const char* escape = p;
  ++p;
  if (p == end_) return Scan::End;
  char plain = 0;
  switch (*p) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return bad(p, "invalid escape");
  }
  ++p;
  if (plain != 0) {
    if (out) *out += plain;
    return Scan::Done;
  }
  constexpr const char* unpaired = "unpaired surrogate in the \\u escape";
  char32_t c = 0;
  if (Scan s = scanHex4(p, c); s != Scan::Done) return s;
  if (c >= 0xDC00 && c <= 0xDFFF) return bad(escape, unpaired, false);
  if (c >= 0xD800 && c <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (p == end_) return Scan::End;
      if (*p != want) return bad(escape, unpaired, false);
      ++p;
    }
    char32_t low = 0;
    if (Scan s = scanHex4(p, low); s != Scan::Done) return s;
    if (low < 0xDC00 || low > 0xDFFF) return bad(escape, unpaired, false);
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out) appendUtf8(*out, c);
  return Scan::Done;
}

// The string whose opening quote p points at, its text into out when out is given. Runs of
// plain bytes are copied at once.
Scan Parser::scanString(const char*& p, std::string* out) {
  ++p;
  for (;;) {
    const char* run = p;
    while (p != end_ && plainInString[static_cast<unsigned char>(*p)]) ++p;
    if (out && p != run) out->append(run, static_cast<std::size_t>(p - run));
    if (p == end_) return Scan::End;
    const auto b = static_cast<unsigned char>(*p);
    Scan s = Scan::Done;
    if (b == '"') {
      ++p;
      return Scan::Done;
    } else if (b == '\\') {
      s = scanEscape(p, out);
    } else if (b < 0x20) {
      s = bad(p, "invalid control character");
    } else {
      s = scanUtf8(p, out);
    }
    if (s != Scan::Done) return s;
  }
}

Result<void> Parser::run() {
  // A byte order mark may lead the text; a cut-off one is a cut-off document.
  if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
    if (Scan s = scanLiteral(p_, "\xEF\xBB\xBF"); s != Scan::Done)
      return fail(s == Scan::End ? s : bad(begin_, "invalid byte order mark", false));
  }

  enum class Next : std::uint8_t { Value, AfterValue, Key };
  Next next = Next::Value;
  for (;;) {
    skipSpace();
    if (next == Next::Value) {
      if (p_ == end_) return fail(Scan::End);
      const char* at = p_;
      const char c = *p_;
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        if (!add(object ? JsonKind::Object : JsonKind::Array)) return tooMany();
        open_.push_back(Open{static_cast<std::uint32_t>(nodes_.size() - 1)});
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          next = Next::AfterValue;
        } else {
          next = object ? Next::Key : Next::Value;
        }
        continue;
      }
      Scan s = Scan::Done;
      if (c == '"') {
        JsonNode* node = add(JsonKind::String);
        if (!node) return tooMany();
        s = scanString(p_, &node->text);
      } else if (c == 't' || c == 'f' || c == 'n') {
        s = scanLiteral(p_, c == 't' ? "true" : c == 'f' ? "false" : "null");
        if (s == Scan::Done) {
          JsonNode* node = add(c == 'n' ? JsonKind::Null : JsonKind::Bool);
          if (!node) return tooMany();
          node->boolean = c == 't';
        }
      } else if (c == '-' || isDigit(c)) {
        s = scanNumber(p_);
        if (s == Scan::Done) {
          JsonNode* node = add(JsonKind::Number);
          if (!node) return tooMany();
          node->text.assign(at, static_cast<std::size_t>(p_ - at));
        }
      } else {
        return unexpected(p_);
      }
      if (s != Scan::Done) return fail(s);
      next = Next::AfterValue;
    } else if (next == Next::Key) {
      if (p_ == end_ || *p_ != '"') return unexpected(p_);
      key_.clear();
      if (Scan s = scanString(p_, &key_); s != Scan::Done) return fail(s);
      skipSpace();
      if (p_ == end_ || *p_ != ':') return unexpected(p_);
      ++p_;
      next = Next::Value;
    } else if (open_.empty()) {
      // Only white space may follow the top-level value.
      if (p_ != end_) return unexpected(p_);
      return {};
    } else {
      const bool object = nodes_[open_.back().node].kind == JsonKind::Object;
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        next = object ? Next::Key : Next::Value;
      } else if (p_ != end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        open_.pop_back();
      } else {
        return unexpected(p_);
      }
    }
  }
}

// Unicode simple case folding as ranges: each code point c in [first, last] with
// (c - first) % step == 0 folds to c + delta. Made from the mappings of status C and S in
// Unicode 14.0's CaseFolding.txt; 15.0 changed none of them, so Debian's unicode-data gives the
// same table: scripts/fold_table /usr/share/unicode/CaseFolding.txt, then clang-format.
struct FoldRange {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t step;
};

constexpr FoldRange foldRanges[] = {
    {0x0041, 0x005A, 32, 1},     {0x00B5, 0x00B5, 775, 1},    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},     {0x0100, 0x012E, 1, 2},      {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},      {0x014A, 0x0176, 1, 2},      {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},      {0x017F, 0x017F, -268, 1},   {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},      {0x0186, 0x0186, 206, 1},    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},    {0x0190, 0x0190, 203, 1},    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},    {0x0194, 0x0194, 207, 1},    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},    {0x019F, 0x019F, 214, 1},    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 218, 1},    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},    {0x01B3, 0x01B5, 1, 2},      {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 2, 1},      {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},      {0x01CB, 0x01DB, 1, 2},      {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},      {0x01F2, 0x01F4, 1, 2},      {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},    {0x01F8, 0x021E, 1, 2},      {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},      {0x023A, 0x023A, 10795, 1},  {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},   {0x023E, 0x023E, 10792, 1},  {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},   {0x0244, 0x0244, 69, 1},     {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},      {0x0345, 0x0345, 116, 1},    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},     {0x038C, 0x038C, 64, 1},     {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},     {0x03C2, 0x03C2, 1, 1},
    {0x03CF, 0x03CF, 8, 1},      {0x03D0, 0x03D0, -30, 1},    {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1},    {0x03D6, 0x03D6, -22, 1},    {0x03D8, 0x03EE, 1, 2},
    {0x03F0, 0x03F0, -54, 1},    {0x03F1, 0x03F1, -48, 1},    {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1},    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, -130, 1},   {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},     {0x0460, 0x0480, 1, 2},      {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},     {0x04C1, 0x04CD, 1, 2},      {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},     {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},   {0x13F8, 0x13FD, -8, 1},     {0x1C80, 0x1C80, -6222, 1},
    {0x1C81, 0x1C81, -6221, 1},  {0x1C82, 0x1C82, -6212, 1},  {0x1C83, 0x1C84, -6210, 1},
    {0x1C85, 0x1C85, -6211, 1},  {0x1C86, 0x1C86, -6204, 1},  {0x1C87, 0x1C87, -6180, 1},
    {0x1C88, 0x1C88, 35267, 1},  {0x1C90, 0x1CBA, -3008, 1},  {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2},      {0x1E9B, 0x1E9B, -58, 1},    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},     {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},     {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F59, -8, 1},     {0x1F5B, 0x1F5B, -8, 1},     {0x1F5D, 0x1F5D, -8, 1},
    {0x1F5F, 0x1F5F, -8, 1},     {0x1F68, 0x1F6F, -8, 1},     {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},     {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},     {0x1FBE, 0x1FBE, -7173, 1},
    {0x1FC8, 0x1FCB, -86, 1},    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},     {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},     {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},  {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},  {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},     {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},      {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},      {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},      {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},      {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},      {0xAB70, 0xABBF, -38864, 1}, {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},   {0x104B0, 0x104D3, 40, 1},   {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},   {0x1058C, 0x10592, 39, 1},   {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},   {0x118A0, 0x118BF, 32, 1},   {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

char32_t simpleFold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  std::size_t lo = 0, hi = std::size(foldRanges);
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (foldRanges[mid].last < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == std::size(foldRanges)) return c;
  const FoldRange& r = foldRanges[lo];
  if (c < r.first || (c - r.first) % r.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// The next code point of UTF-8 text. A malformed byte stands for itself, kept apart from every
// real code point, so it only ever equals the same byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0x110000 + b;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  // An overlong form, a surrogate or a value past U+10FFFF is malformed too: otherwise "\xC1\x81"
  // would equal "A".
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0x110000 + b;
  }
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace

Result<JsonDocument> parseJson(std::string_view input) {
  // No JSON text holds a raw NUL (inside strings it must be escaped), and a NUL is the one
  // fault reported wherever it stands, ahead of any other.
  if (std::size_t at = input.find('\0'); at != std::string_view::npos)
    return std::unexpected(
        makeError("invalid character NUL at byte " + std::to_string(at + 1) + " of JSON input"));
  // Running out of memory for a document's values fails the document, not the program.
  return catchOutOfMemory([&]() -> Result<JsonDocument> {
    JsonDocument doc;
    // Profiles run at about one value per 20 bytes; the cap keeps a large document of few
    // values from claiming memory it never uses.
    doc.nodes.reserve(std::min<std::size_t>(input.size() / 16 + 1, 4096));
    if (auto parsed = Parser(input, doc.nodes).run(); !parsed)
      return std::unexpected(std::move(parsed.error()));
    return doc;
  });
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (simpleFold(nextCodePoint(a, i)) != simpleFold(nextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::optional<std::int64_t> jsonWholeNumber(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void JsonDecoder::noteMismatch(const JsonNode& found, const JsonTarget& target,
                               const std::string& type) {
  if (mismatch_) return;
  std::string text = "cannot decode ";
  switch (found.kind) {
    case JsonKind::Null:
      text += "null";
      break;
    case JsonKind::Bool:
      text += "bool";
      break;
    case JsonKind::Number:
      text += "number " + found.text;
      break;
    case JsonKind::String:
      text += "string";
      break;
    case JsonKind::Array:
      text += "array";
      break;
    case JsonKind::Object:
      text += "object";
      break;
  }
  text += " into ";
  if (target.member.empty()) {
    text.append(target.record);
  } else {
    if (target.element) text += "an element of ";
    text.append(target.record).append(".").append(target.member).append(" (" + type + ")");
  }
  mismatch_ = makeError(std::move(text));
}

}  // namespace platform
