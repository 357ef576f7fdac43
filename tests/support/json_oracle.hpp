// A second, independent JSON parser as an oracle for the reader: what it accepts, where it
// gives up, and the values it reports, as events in document order. Used by the reader's
// differential test and by the document fuzz target.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace jsonoracle {

// What the second parser made of a document: the values as events, or where it gave up.
struct OracleRun {
  bool accepted = false;
  bool cutOff = false;    // it gave up only after running out of input
  bool overflow = false;  // it gave up at a number beyond the range of a double
  std::vector<std::string> events;
};

class Recorder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Recorder(OracleRun& run, std::size_t size) : run_(run), size_(size) {}

  bool null() override { return event("null"); }
  bool boolean(bool val) override { return event(val ? "true" : "false"); }
  bool number_integer(number_integer_t) override { return event("number"); }
  bool number_unsigned(number_unsigned_t) override { return event("number"); }
  bool number_float(number_float_t, const string_t&) override { return event("number"); }
  bool string(string_t& val) override { return event("string " + val); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return event("{"); }
  bool key(string_t& val) override { return event("key " + val); }
  bool end_object() override { return event("}"); }
  bool start_array(std::size_t) override { return event("["); }
  bool end_array() override { return event("]"); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    run_.cutOff = position > size_;
    run_.overflow = ex.id == 406;  // "number overflow parsing ..."
    return false;
  }

 private:
  bool event(std::string e) {
    run_.events.push_back(std::move(e));
    return true;
  }
  OracleRun& run_;
  std::size_t size_;
};

// The length of the number token that starts at doc[i] as a JSON lexer reads it: the longest
// prefix of the form -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, where a fraction or an
// exponent, once begun, must be finished. 0 when it is not.
inline std::size_t numberToken(std::string_view doc, std::size_t i) {
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < doc.size() && doc[i] >= '0' && doc[i] <= '9') ++i;
    return i > from;
  };
  if (i < doc.size() && doc[i] == '-') ++i;
  if (i < doc.size() && doc[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  if (i < doc.size() && doc[i] == '.' && (++i, !digits())) return 0;
  if (i < doc.size() && (doc[i] == 'e' || doc[i] == 'E')) {
    ++i;
    if (i < doc.size() && (doc[i] == '+' || doc[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i - start;
}

// The document with every number token beyond the range of a double, outside strings, written
// as 0e0 (-0e0 when it is negative). The oracle refuses such numbers, while the reader keeps them
// as numbers like any other; the events carry no number values, so the stand-in changes nothing
// else it reports. The stand-in keeps the token's bounds: it keeps the sign, so it cannot run on
// from a number just before it ("1-1e400"), and it ends in exponent digits, so whatever ended
// the token it replaces (a sign, a point, an "e": never a digit) still ends it.
inline std::string withFiniteNumbers(std::string_view doc) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < doc.size();) {
    const char c = doc[i];
    if (inString) {
      const std::size_t take = c == '\\' && i + 1 < doc.size() ? 2 : 1;
      if (c == '"') inString = false;
      out.append(doc.substr(i, take));
      i += take;
    } else if (const std::size_t length = numberToken(doc, i); length > 0) {
      const std::string token(doc.substr(i, length));
      const bool beyond = std::isinf(std::strtod(token.c_str(), nullptr));
      out += beyond ? (c == '-' ? "-0e0" : "0e0") : token;
      i += length;
    } else {
      inString = c == '"';
      out += c;
      ++i;
    }
  }
  return out;
}

inline OracleRun oracle(std::string_view doc) {
  OracleRun run;
  Recorder recorder(run, doc.size());
  try {
    run.accepted = nlohmann::json::sax_parse(doc.data(), doc.data() + doc.size(), &recorder,
                                             nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    run.accepted = false;
  }
  if (!run.accepted) run.events.clear();
  return run;
}

// What the oracle makes of doc, with the one difference by design taken out: a document it
// refuses only for a number beyond the range of a double is judged again with that number in
// range.
inline OracleRun oracleInRange(std::string_view doc) {
  OracleRun run = oracle(doc);
  if (!run.accepted && run.overflow) run = oracle(withFiniteNumbers(doc));
  return run;
}

// The same events from our tree, walked with an explicit stack. Keys sit on their values in the
// tree; the oracle reports them as events of their own, just before each member's value.
inline std::vector<std::string> treeEvents(const platform::JsonDocument& doc) {
  std::vector<std::string> events;
  struct Step {
    std::uint32_t node;
    bool closing;
    bool member;
  };
  std::vector<Step> todo{{0, false, false}};
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    const platform::JsonNode& n = doc.nodes[step.node];
    const bool object = n.kind == platform::JsonKind::Object;
    if (step.closing) {
      events.push_back(object ? "}" : "]");
      continue;
    }
    if (step.member) events.push_back("key " + n.key);
    switch (n.kind) {
      case platform::JsonKind::Null:
        events.push_back("null");
        break;
      case platform::JsonKind::Bool:
        events.push_back(n.boolean ? "true" : "false");
        break;
      case platform::JsonKind::Number:
        events.push_back("number");
        break;
      case platform::JsonKind::String:
        events.push_back("string " + n.text);
        break;
      case platform::JsonKind::Array:
      case platform::JsonKind::Object: {
        events.push_back(object ? "{" : "[");
        todo.push_back({step.node, true, false});
        std::vector<std::uint32_t> children;
        for (auto c = n.firstChild; c != platform::JsonNode::none; c = doc.nodes[c].nextSibling)
          children.push_back(c);
        for (auto c = children.rbegin(); c != children.rend(); ++c)
          todo.push_back({*c, false, object});
        break;
      }
    }
  }
  return events;
}

// Empty when the reader and the oracle agree on doc; otherwise what differs. A document with a
// raw NUL is the reader's to refuse, whatever the oracle says (it stops at a NUL).
inline std::string disagreement(std::string_view doc) {
  constexpr std::string_view endOfInput = "unexpected end of JSON input";
  auto ours = platform::parseJson(doc);
  if (doc.find('\0') != std::string_view::npos)
    return ours ? "a document with a NUL byte was accepted" : "";
  const OracleRun theirs = oracleInRange(doc);
  if (ours.has_value() != theirs.accepted)
    return std::string("accepted by ") + (theirs.accepted ? "the oracle" : "us") + " only" +
           (ours ? "" : " (" + ours.error().text + ")");
  if (!ours) {
    const bool cutOff = ours.error().text == endOfInput;
    if (cutOff != theirs.cutOff)
      return std::string(theirs.cutOff ? "the oracle" : "we") + " took it for cut off (" +
             ours.error().text + ")";
    return "";
  }
  if (treeEvents(*ours) != theirs.events) return "different values";
  return "";
}

}  // namespace jsonoracle
