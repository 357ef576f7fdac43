#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>

namespace platform {

namespace {

// Builds the flat tree from the parser's events. The parser itself keeps its nesting on a
// heap stack, so nothing here recurses however deep the document goes.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(std::vector<JsonNode>& nodes) : nodes_(nodes) {}

  bool null() override { return add(JsonKind::Null); }
  bool boolean(bool val) override {
    if (!add(JsonKind::Bool)) return false;
    nodes_.back().boolean = val;
    return true;
  }
  // Numbers get their text as written afterwards (see numberTokens); the parser's converted
  // values would lose it.
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& val) override {
    if (!add(JsonKind::String)) return false;
    nodes_.back().text = std::move(val);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // not produced for JSON text
  bool start_object(std::size_t) override { return open(JsonKind::Object); }
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonKind::Array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = {position, ex.what()};
    return false;
  }

  struct Failure {
    std::size_t position = 0;  // one past the byte at which the parser gave up
    std::string what;
  };
  const std::optional<Failure>& error() const { return error_; }
  bool tooLarge() const { return tooLarge_; }
  bool hasNumbers() const { return hasNumbers_; }

 private:
  struct Open {
    std::uint32_t node;
    std::uint32_t last = JsonNode::none;
  };

  bool add(JsonKind kind) {
    if (nodes_.size() >= JsonNode::none) {
      tooLarge_ = true;
      return false;
    }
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
    return true;
  }
  bool number() {
    hasNumbers_ = true;
    return add(JsonKind::Number);
  }
  bool open(JsonKind kind) {
    if (!add(kind)) return false;
    open_.push_back(Open{static_cast<std::uint32_t>(nodes_.size() - 1)});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<JsonNode>& nodes_;
  std::vector<Open> open_;
  std::string key_;
  std::optional<Failure> error_;
  bool tooLarge_ = false;
  bool hasNumbers_ = false;
};

// The number tokens of a document known to be valid, one at a time in document order. Outside
// strings only numbers hold digits or "-", so skipping strings is all the lexing needed.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view in) : in_(in) {}

  std::optional<std::string_view> next() {
    while (i_ < in_.size()) {
      const char c = in_[i_];
      if (c == '"') {
        for (++i_; i_ < in_.size() && in_[i_] != '"'; ++i_)
          if (in_[i_] == '\\') ++i_;
        ++i_;
      } else if (c == '-' || isDigit(c)) {
        const std::size_t start = i_;
        while (i_ < in_.size() && numberChar(in_[i_])) ++i_;
        return in_.substr(start, i_ - start);
      } else {
        ++i_;
      }
    }
    return std::nullopt;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool numberChar(char c) {
    return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  std::string_view in_;
  std::size_t i_ = 0;
};

// The library's texts begin with its own tag, "[json.exception.parse_error.101] ".
std::string syntaxText(const std::string& what) {
  if (what.starts_with('[')) {
    std::size_t end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// Unicode simple case folding as ranges: each code point c in [first, last] with
// (c - first) % step == 0 folds to c + delta.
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
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace

Result<JsonDocument> parseJson(std::string_view input) {
  // The parser takes a NUL byte for the end of the input, so "{}" followed by a NUL and any
  // garbage would pass. No JSON text holds a raw NUL (inside strings it must be escaped).
  if (std::size_t at = input.find('\0'); at != std::string_view::npos)
    return std::unexpected(
        makeError("invalid character NUL at byte " + std::to_string(at + 1) + " of JSON input"));
  JsonDocument doc;
  // Profiles run at about one value per 20 bytes; the cap keeps a large document of few values
  // from claiming memory it never uses.
  doc.nodes.reserve(std::min<std::size_t>(input.size() / 16 + 1, 4096));
  TreeBuilder builder(doc.nodes);
  bool ok = false;
  try {
    // Plain pointers select the library's cheapest reader of the input.
    const char* begin = input.data();
    ok = nlohmann::json::sax_parse(begin, begin + input.size(), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return std::unexpected(makeError(std::string("cannot parse JSON: ") + ex.what()));
  }
  if (builder.tooLarge()) return std::unexpected(makeError("JSON document has too many values"));
  if (!ok || builder.error()) {
    if (!builder.error()) return std::unexpected(makeError("cannot parse JSON"));
    // The parser gave up only when it had run out of input: the document was cut off.
    if (builder.error()->position > input.size())
      return std::unexpected(makeError("unexpected end of JSON input"));
    return std::unexpected(makeError(syntaxText(builder.error()->what)));
  }

  if (!builder.hasNumbers()) return doc;
  NumberTokens numbers(input);
  for (JsonNode& node : doc.nodes) {
    if (node.kind != JsonKind::Number) continue;
    auto token = numbers.next();
    if (!token) return std::unexpected(makeError("cannot parse JSON numbers"));
    node.text = *token;
  }
  return doc;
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
