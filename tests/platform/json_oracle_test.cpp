// The JSON reader against a second, independent parser: over generated and mutated documents it
// must accept exactly what that parser accepts, call a document cut off exactly when that parser
// ran out of input, and give the same values in the same order.
#include "tests/support/json_oracle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace {

// Makes each byte of a document visible in a failure message: printable ASCII stays, the rest
// becomes \x and two hexadecimal digits. The backslash is escaped too, so a literal "\x0A" in the
// document cannot be taken for a newline: backslash then newline prints as \x5C\x0A.
std::string shown(std::string_view doc) {
  std::string s;
  // Unsigned, so that bytes from 0x80 up do not turn negative where char is signed, which would
  // print them with extra leading F digits.
  for (unsigned char c : doc) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      // An escape takes four characters and a closing NUL, five of the eight bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

// Compares one document; returns false (after reporting) on the first difference.
bool agrees(std::string_view doc) {
  // An empty answer means the two parsers agree. ADD_FAILURE records the difference without ending
  // the test, so callers can go on to the next document.
  const std::string diff = jsonoracle::disagreement(doc);
  if (!diff.empty()) ADD_FAILURE() << diff << ": " << shown(doc);
  return diff.empty();
}

// Small documents from a grammar that strays from JSON now and then.
class Generator {
 public:
  // A fixed seed repeats the same documents on each run. The engine's sequence is set by the C++
  // standard, but the distribution used in pick() is not, so another standard library may produce
  // other documents.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    if (chance(20)) out += "\xEF\xBB\xBF";
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

  // One random change: a byte put in, taken out, replaced, or the end cut off.
  std::string mutate(std::string doc) {
    // Holds the bytes a parser decides on: punctuation, parts of numbers, literals and escapes,
    // control characters up to the 0x1F edge, and UTF-8 bytes near the borders between valid and
    // invalid.
    static constexpr std::string_view alphabet =
        "{}[]:,\"\\/-+.eE0123456789abfnrtuxABDFlsE \t\n\r\x01\x1F\x7F\x80\xBF\xC0\xC2\xDF"
        "\xE0\xED\xEF\xF0\xF4\xF5\xFF";
    // For a document with content, at is a valid index and never the end. An empty one gets 0,
    // where only the insertion of a byte and the cut still apply; the other cases check for
    // emptiness first.
    const std::size_t at = doc.empty() ? 0 : pick(doc.size());
    switch (pick(5)) {
      case 0:
        doc.insert(at, 1, alphabet[pick(alphabet.size())]);
        break;
      case 1:
        if (!doc.empty()) doc.erase(at, 1);
        break;
      case 2:
        if (!doc.empty()) doc[at] = alphabet[pick(alphabet.size())];
        break;
      // Cuts at least one byte off a document with content, and all of it when at is 0.
      case 3:
        doc.resize(at);
        break;
      default:
        // Repeats one to six bytes of the document at another place, so "[1" can become "[1[1".
        // substr makes its own copy first, so the insertion does not read from the string it
        // changes, and it stops early at the end.
        if (!doc.empty()) doc.insert(at, doc.substr(pick(doc.size()), 1 + pick(6)));
        break;
    }
    return doc;
  }

  // Picks from 0 to n - 1. n must be at least 1: for 0 the upper bound would wrap to the largest
  // size and the result would be no valid index.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // True for the picks 0 to percent - 1 out of 100, so chance(25) holds for 0 to 24.
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

 private:
  // Another byte is added with a chance of one in four each time, so mostly nothing is written and
  // long runs are rare.
  void space(std::string& out) {
    static constexpr std::string_view ws = " \t\n\r";
    while (chance(25)) out += ws[pick(ws.size())];
  }

  // The outermost value has depth 0. Past depth 4 only the first four kinds are drawn, which hold
  // no further values, so containers nest at most five deep and the recursion ends.
  void value(std::string& out, int depth) {
    const std::size_t kind = depth > 4 ? pick(4) : pick(6);
    switch (kind) {
      case 0: {
        static constexpr std::string_view words[] = {"true", "false", "null"};
        out += words[pick(3)];
        break;
      }
      case 1:
        number(out);
        break;
      // Strings take two of the kinds, so they come up twice as often as numbers or literals.
      case 2:
      case 3:
        string(out);
        break;
      case 4: {
        out += '[';
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          // Keys are drawn like any other string, so empty and repeated ones occur and put the
          // order of duplicates to the test.
          string(out);
          space(out);
          out += ':';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += '}';
        break;
      }
    }
  }

  // Writes only valid numbers; faulty ones come from mutate(). Up to 20 leading digits can pass
  // the 64-bit range, and an exponent of up to three digits can pass that of a double.
  void number(std::string& out) {
    if (chance(40)) out += '-';
    if (chance(20)) {
      out += '0';
    } else {
      out += static_cast<char>('1' + pick(9));
      for (std::size_t n = pick(20); n > 0; --n) out += static_cast<char>('0' + pick(10));
    }
    if (chance(30)) {
      out += '.';
      for (std::size_t n = 1 + pick(4); n > 0; --n) out += static_cast<char>('0' + pick(10));
    }
    if (chance(30)) {
      out += chance(50) ? 'e' : 'E';
      if (chance(50)) out += chance(50) ? '+' : '-';
      for (std::size_t n = 1 + pick(3); n > 0; --n) out += static_cast<char>('0' + pick(10));
    }
  }

  void string(std::string& out) {
    static constexpr std::string_view pieces[] = {"a",
                                                  "Z",
                                                  " ",
                                                  "~",
                                                  "\\\"",
                                                  "\\\\",
                                                  "\\/",
                                                  "\\b",
                                                  "\\f",
                                                  "\\n",
                                                  "\\r",
                                                  "\\t",
                                                  "\\u0041",
                                                  "\\u00e9",
                                                  "\\u0000",
                                                  "\\uFFFF",
                                                  "\\u20AC",
                                                  "\\uD83D\\uDE00",
                                                  "\\uDBFF\\uDFFF",
                                                  "\\uD800",
                                                  "\\uDC00",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xF4\x8F\xBF\xBF",
                                                  "\xED\x9F\xBF",
                                                  "\xEE\x80\x80",
                                                  "\xE0\xA0\x80",
                                                  "\xF0\x90\x80\x80"};
    out += '"';
    for (std::size_t n = pick(6); n > 0; --n) out += pieces[pick(std::size(pieces))];
    out += '"';
  }

  // Every choice draws from this one state, so adding or reordering a pick changes all documents
  // after it.
  std::mt19937 rng_;
};

TEST(JsonOracle, HandPickedDocumentsAgree) {
  // No verdict is written beside a document, because the second parser supplies it. Many entries
  // pair a fault with a cut or an out-of-range number nearby, where the two parsers could differ
  // on which problem comes first.
  const std::string docs[] = {
      "",
      " ",
      "{}",
      "[]",
      "0",
      "-0",
      "-",
      "01",
      "1.",
      "1.5",
      ".5",
      "1e5",
      "1E+5",
      "1e-5",
      "1e",
      "1e+",
      "1.5e3.2",
      "1e999",
      "-1e-999",
      // Beyond the range of a double: the oracle refuses these and is asked again with them in
      // range; every other fault near them must still agree.
      "[1e400,-1E+400,\"1e400\",{\"1e400\":1e400}]",
      "1" + std::string(400, '0'),
      "[1e400",
      "1e400x",
      "[1e400 2]",
      "[1e400e5]",
      "[1e400-",
      "[1e400.",
      "[1e400.5]",
      "[1e400+1]",
      "[1e400,1-1e400]",
      "[1e400,0.5-1e400,2]",
      "[1e400,1-1e400",
      "{\"Port\": 372077588e1758-",
      "[01e400]",
      "{\"a\\\"\":1e400}",
      "99999999999999999999999",
      "true",
      "tru",
      "truex",
      "nul",
      "null ",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1,2",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "[1 tru",
      "[1 \"ab",
      "{\"a\" \"b",
      "1 tr",
      "1 2",
      "\"\\u12",
      "\"\\u12G4\"",
      "\"\\uD800\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800\\",
      "\"\\uD800\\u",
      "\"\\uD800\\uDC0",
      "\"\\uDC00\"",
      "\"\\uD83D\\uDE00\"",
      "\"\\q\"",
      "\"\x01\"",
      "\"\x1F\"",
      "\"\x7F\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xC2\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xC3",
      "\"\xE2\x82",
      "\"\xC3(\"",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "\xEF{}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      "[\"a\"]x",
      "{}}",
      "{}{}",
      "\xC3\xA9",
      "[-]",
      "[-x]",
      "[1.x]",
      "[1ex]",
      "{\"\":\"\"}",
      "\t\n\r [ \t\n\r ] \t\n\r",
      "\f[]",
      "[\v]",
      "'a'",
      "[\"a\\\"]",
      "{\"a\":[{\"b\":[]}]}",
  };
  for (const auto& doc : docs) agrees(doc);
}

TEST(JsonOracle, GeneratedAndMutatedDocumentsAgree) {
  Generator gen(20261221);
  int disagreements = 0;
  // Without disagreements this makes 4000 x 9 = 36000 comparisons. The limit is checked only
  // between documents, so a run can report up to 18: nine before the last document and nine from
  // it.
  for (int i = 0; i < 4000 && disagreements < 10; ++i) {
    std::string doc = gen.document();
    if (!agrees(doc)) ++disagreements;
    for (int m = 0; m < 8; ++m) {
      // Changes pile up: each starts from the previous result, so the eighth document is eight
      // steps away from the grammar.
      doc = gen.mutate(doc);
      if (!agrees(doc)) ++disagreements;
    }
  }
}

// Every cut of a document that holds a bit of everything.
TEST(JsonOracle, EveryPrefixAgrees) {
  const std::string doc =
      "\xEF\xBB\xBF {\"a\\u00e9\\uD83D\\uDE00\" : [true, false, null, -12.5e+3, 0, \"x\\\"\\\\"
      "\xE2\x82\xAC\"], \"b\":{\"\":[]}} ";
  // Runs from the empty text to the whole document, so cuts fall inside the byte order mark,
  // escapes, a surrogate pair, literals, the number and a multi-byte character.
  for (std::size_t n = 0; n <= doc.size(); ++n) agrees(std::string_view(doc).substr(0, n));
}

}  // namespace
