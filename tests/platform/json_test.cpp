/*
 * Checks how JSON text is parsed into a tree and decoded into C++ records. Three record types are
 * tied to document keys through JsonRecord specialisations, and decodeJson then writes into a
 * record that already holds values. Many tests therefore start from the filled record of
 * defaults() and compare it with a second copy that has just the expected changes. Two kinds of
 * failure are kept apart: a syntax error must leave the record untouched, while a value of the
 * wrong kind is reported after the rest has been decoded. The remaining tests read the node tree
 * of parseJson directly, or push nesting and memory to their limits.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child.hpp"

namespace {

// Used both as a single member and as a list element of Rec, since an existing member is decoded
// over while list elements start afresh.
struct Inner {
  std::string Text;
  bool Flag = false;
  bool operator==(const Inner&) const = default;
};

// A type of its own that is decoded from any string into value. It has no JsonRecord; typeName is
// what errors show, as in "Rec.Kind (Tag)".
struct Tag {
  static constexpr std::string_view typeName = "Tag";
  std::string value;
  bool operator==(const Tag&) const = default;
};

// Covers the kinds of field a record can hold. Names and Opt differ on null: a plain list becomes
// empty, while an optional one loses its value, which stays distinct from an empty list.
struct Rec {
  std::string Text;
  bool Flag = false;
  std::int64_t Whole = 0;
  std::vector<std::string> Names;
  std::optional<std::vector<std::string>> Opt;
  std::optional<std::vector<Inner>> Items;
  Inner Section;
  Tag Kind;
  bool operator==(const Rec&) const = default;
};

// Names chosen to exercise the key rule: snake case, a k and an s that fold from other code
// points, and two names equal under folding.
struct Keys {
  std::string ProfileDir;
  std::string Networking;
  std::string Mass;
  // These two are tied to the keys "aB" and "Ab", equal under folding but not byte for byte.
  std::string TieFirst;
  std::string TieSecond;
};

}  // namespace

// A specialisation has to stand in a namespace enclosing the template, so the unnamed namespace is
// closed for these and opened again after them. Each must come before the first use that would
// instantiate the template for its type.
template <>
struct platform::JsonRecord<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr std::array fields{
      jsonField<&Inner::Text>("Text", "Text"),
      jsonField<&Inner::Flag>("Flag", "Flag"),
  };
};

template <>
struct platform::JsonRecord<Rec> {
  static constexpr std::string_view name = "Rec";
  // The first string is the key looked for in the document, the second the member's name in
  // errors: the key "text" fails as "Rec.Text". The two differ here so that a mix-up shows.
  static constexpr std::array fields{
      jsonField<&Rec::Text>("text", "Text"),
      jsonField<&Rec::Flag>("flag", "Flag"),
      jsonField<&Rec::Whole>("Whole", "Whole"),
      jsonField<&Rec::Names>("names", "Names"),
      jsonField<&Rec::Opt>("Opt", "Opt"),
      jsonField<&Rec::Items>("Items", "Items"),
      jsonField<&Rec::Section>("Section", "Section"),
      jsonField<&Rec::Kind>("kind", "Kind"),
  };
};

template <>
struct platform::JsonRecord<Keys> {
  static constexpr std::string_view name = "Keys";
  // Order matters for the last two entries: a key that matches both only under folding goes to the
  // one listed first.
  static constexpr std::array fields{
      jsonField<&Keys::ProfileDir>("profile_dir", "ProfileDir"),
      jsonField<&Keys::Networking>("Networking", "Networking"),
      jsonField<&Keys::Mass>("Mass", "Mass"),
      jsonField<&Keys::TieFirst>("aB", "TieFirst"),
      jsonField<&Keys::TieSecond>("Ab", "TieSecond"),
  };
};

namespace {

// A record whose every field differs from its zero value, to show what decoding leaves alone.
Rec defaults() {
  Rec r;
  r.Text = "dflt";
  r.Flag = true;
  r.Whole = 7;
  r.Names = {"x", "y"};
  r.Opt = std::vector<std::string>{"o"};
  r.Items = std::vector<Inner>{{"i", true}};
  r.Section = {"s", true};
  r.Kind.value = "k";
  return r;
}

// Shared by tests that require this text for a cut-off document and tests that require any other
// text for a faulty one.
constexpr const char* endOfInput = "unexpected end of JSON input";

TEST(JsonKeys, ExactMatchFirstThenFirstFieldEqualUnderFolding) {
  struct Case {
    std::string key;
    std::string Keys::*want;  // null: the key selects nothing
  };
  // Folding evens out case and nothing else, so "profiledir" and "profile-dir" miss "profile_dir".
  // "ProfileDir" misses too, as it is the name for errors and not a key. "ab" equals neither tied
  // key exactly and therefore falls to the first.
  const Case cases[] = {
      {"profile_dir", &Keys::ProfileDir},
      {"PROFILE_DIR", &Keys::ProfileDir},
      {"Profile_Dir", &Keys::ProfileDir},
      {"profiledir", nullptr},
      {"profile-dir", nullptr},
      {"ProfileDir", nullptr},
      {"networking", &Keys::Networking},
      {"Networ\xE2\x84\xAAing", &Keys::Networking},  // U+212A KELVIN SIGN
      {"MA\xC5\xBFS", &Keys::Mass},                  // U+017F LATIN SMALL LETTER LONG S
      {"Mas", nullptr},
      {"Masss", nullptr},
      {"aB", &Keys::TieFirst},
      {"Ab", &Keys::TieSecond},  // byte-exact beats the earlier field
      {"ab", &Keys::TieFirst},
      {"AB", &Keys::TieFirst},
      {"", nullptr},
  };
  // Has to list each member of Keys; a value stored in one left out would go unnoticed.
  const std::array members{&Keys::ProfileDir, &Keys::Networking, &Keys::Mass, &Keys::TieFirst,
                           &Keys::TieSecond};
  for (const auto& c : cases) {
    Keys k;
    ASSERT_TRUE(platform::decodeJson("{\"" + c.key + "\": \"v\"}", k).has_value()) << c.key;
    // Checks all members, so a value that also lands in a second one fails. With a null want, each
    // must stay empty, and the unknown key itself is no error.
    for (auto m : members) EXPECT_EQ(k.*m, m == c.want ? "v" : "") << "key: " << c.key;
  }
}

TEST(JsonKeys, EqualFold) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Folding maps one code point to one, so sharp s equals its capital but not the two letters
  // "ss". Malformed bytes are compared as they are: 0xFF equals itself and not 0xFE, and an
  // overlong form never equals the letter it would spell.
  const Case cases[] = {
      {"abc", "ABC", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"k", "\xE2\x84\xAA", true},             // KELVIN SIGN
      {"s", "\xC5\xBF", true},                 // LONG S
      {"\xCE\xA3", "\xCF\x83", true},          // Greek capital and small sigma
      {"\xCF\x82", "\xCF\x83", true},          // final sigma folds to sigma
      {"\xD0\x96", "\xD0\xB6", true},          // Cyrillic ZHE
      {"\xC3\x84", "\xC3\xA4", true},          // A with diaeresis
      {"\xC3\x9F", "ss", false},               // sharp s has no simple folding to "ss"
      {"\xE1\xBA\x9E", "\xC3\x9F", true},      // capital sharp s
      {"\xC4\xB0", "i", false},                // dotted capital I keeps its dot
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},  // fullwidth A
      {"a_b", "A_B", true},
      {"a_b", "a-b", false},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"A", "\xC1\x81", false},  // an overlong A is no A
      {"a", "\xE0\x81\x81", false},
      {"\xED\xA0\x80", "\xED\xA0\x80", true},  // malformed bytes still equal themselves
  };
  for (const auto& c : cases) {
    // Both orders are tried, as the answer must not depend on which side needs folding.
    EXPECT_EQ(platform::equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(platform::equalFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(JsonDecode, OverExistingValues) {
  struct Case {
    std::string doc;
    std::function<void(Rec&)> change;  // what the document does to the defaults
  };
  // Null leaves text, flags, numbers, sections and tags as they were but empties a list and resets
  // an optional one. A section is decoded over its old content, so {"Text":"t"} keeps the default
  // Flag of true. A key inside an unknown object, such as the "text" in "zzz", does not reach the
  // record's own field.
  const Case cases[] = {
      {"{}", [](Rec&) {}},
      {"null", [](Rec&) {}},
      {" \n{ }\t", [](Rec&) {}},
      {R"({"text":null,"flag":null,"Whole":null,"Section":null,"kind":null})", [](Rec&) {}},
      {R"({"names":null})", [](Rec& r) { r.Names.clear(); }},
      {R"({"Opt":null,"Items":null})",
       [](Rec& r) {
         // Null removes the optional lists altogether, whereas [] in a later case leaves one that
         // is present and empty.
         r.Opt.reset();
         r.Items.reset();
       }},
      {R"({"names":[]})", [](Rec& r) { r.Names.clear(); }},
      {R"({"Opt":[]})", [](Rec& r) { r.Opt = std::vector<std::string>{}; }},
      {R"({"names":["a",null,"b"]})",
       [](Rec& r) {
         // The list is built anew: the null gives an empty string, not the default "y" that stood
         // at the same index.
         r.Names = {"a", "", "b"};
       }},
      {R"({"text":"a","flag":false,"text":"b"})",
       [](Rec& r) {
         // With a repeated key the last value stays.
         r.Text = "b";
         r.Flag = false;
       }},
      {R"({"names":["a"],"names":["b","c"]})",
       [](Rec& r) {
         // The second list replaces the first; a decoder that appended would give a, b, c.
         r.Names = {"b", "c"};
       }},
      {R"({"Section":{"Text":"t"}})", [](Rec& r) { r.Section.Text = "t"; }},
      {R"({"Items":[{"Text":"a"},null,{"Flag":true,"other":1}]})",
       [](Rec& r) {
         // Elements start from an empty Inner, not from the old list: the first has Flag false
         // although the default element had true. A null element stays empty, and the unknown key
         // "other" is passed over.
         r.Items = std::vector<Inner>{{"a", false}, {}, {"", true}};
       }},
      {R"({"zzz":{"a":[1,2.5,{"b":null}],"text":"no"},"text":"after"})",
       [](Rec& r) { r.Text = "after"; }},
      {R"({"kind":"any text at all"})", [](Rec& r) { r.Kind.value = "any text at all"; }},
      {R"({"text":"\u00e9\n\"","Whole":-42})",
       [](Rec& r) {
         // The document is a raw literal, so its escapes reach the parser as written and are
         // turned into bytes there.
         r.Text = "\xC3\xA9\n\"";
         r.Whole = -42;
       }},
  };
  for (const auto& c : cases) {
    Rec got = defaults();
    Rec want = defaults();
    // The change goes to a second copy, so fields that the document does not mention are compared
    // with their defaults as well.
    c.change(want);
    auto res = platform::decodeJson(c.doc, got);
    ASSERT_TRUE(res.has_value()) << c.doc << ": " << res.error().text;
    EXPECT_EQ(got, want) << c.doc;
  }
}

TEST(JsonDecode, WrongKindReportsFirstMismatchAfterDecodingTheRest) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // An error names the JSON kind, the field and the type it wants in brackets. Numbers appear as
  // written, so 1.50E+02 is not turned into 150. A field of a nested record goes by that record's
  // name, Inner.Flag, and the outermost value has no bracket. With several mismatches the first in
  // the document counts: {"flag":"x","text":5} reports Flag, although text is the first field of
  // Rec.
  const Case cases[] = {
      {R"({"text":5})", "cannot decode number 5 into Rec.Text (text)"},
      {R"({"text":1.50E+02})", "cannot decode number 1.50E+02 into Rec.Text (text)"},
      {R"({"text":-0})", "cannot decode number -0 into Rec.Text (text)"},
      {R"({"text":{}})", "cannot decode object into Rec.Text (text)"},
      {R"({"text":[]})", "cannot decode array into Rec.Text (text)"},
      {R"({"text":true})", "cannot decode bool into Rec.Text (text)"},
      {R"({"flag":"true"})", "cannot decode string into Rec.Flag (flag)"},
      {R"({"flag":1})", "cannot decode number 1 into Rec.Flag (flag)"},
      {R"({"Whole":"80"})", "cannot decode string into Rec.Whole (whole number)"},
      {R"({"names":"a"})", "cannot decode string into Rec.Names (list of text)"},
      {R"({"names":{}})", "cannot decode object into Rec.Names (list of text)"},
      {R"({"names":["a",1]})", "cannot decode number 1 into an element of Rec.Names (text)"},
      {R"({"Items":{}})", "cannot decode object into Rec.Items (list of Inner)"},
      {R"({"Items":["x"]})", "cannot decode string into an element of Rec.Items (Inner)"},
      {R"({"Section":[]})", "cannot decode array into Rec.Section (Inner)"},
      {R"({"Section":"x"})", "cannot decode string into Rec.Section (Inner)"},
      {R"({"Section":{"Flag":1}})", "cannot decode number 1 into Inner.Flag (flag)"},
      {R"({"kind":1})", "cannot decode number 1 into Rec.Kind (Tag)"},
      {"[]", "cannot decode array into Rec"},
      {R"("s")", "cannot decode string into Rec"},
      {"5", "cannot decode number 5 into Rec"},
      {"false", "cannot decode bool into Rec"},
      {R"({"flag":"x","text":5})", "cannot decode string into Rec.Flag (flag)"},
      {R"({"text":5,"text":"ok"})", "cannot decode number 5 into Rec.Text (text)"},
      // Beyond the range of a double, a number is still a number as written.
      {R"({"text":1e400})", "cannot decode number 1e400 into Rec.Text (text)"},
      {R"({"flag":-1E+400})", "cannot decode number -1E+400 into Rec.Flag (flag)"},
      {R"({"names":[1e400]})", "cannot decode number 1e400 into an element of Rec.Names (text)"},
      {"1e400", "cannot decode number 1e400 into Rec"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto res = platform::decodeJson(c.doc, r);
    ASSERT_FALSE(res.has_value()) << c.doc;
    EXPECT_EQ(res.error().text, c.error) << c.doc;
    // No system call is at fault here, so the error number stays 0.
    EXPECT_EQ(res.error().errnum, 0);
  }

  // The keys around a bad value are still decoded, duplicates included.
  Rec r;
  // The call fails because of the 5, yet the later "text" is still stored, as are the fields
  // before and between.
  auto res = platform::decodeJson(R"({"names":["a"],"text":5,"flag":true,"text":"ok"})", r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(r.Names, std::vector<std::string>{"a"});
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.Text, "ok");
}

// Any number is a value like another, whatever its size: a key of no field passes over it.
TEST(JsonDecode, ANumberBeyondTheDoubleRangeIsSkippedWithItsKey) {
  Rec r = defaults();
  // The unknown keys hold 1e400, -1e400 and a 1 followed by 400 nines. None fits its usual numeric
  // type, but values that are passed over need no conversion.
  auto res = platform::decodeJson(
      R"({"Note": 1e400, "text": "t", "Other": [-1e400, 1)" + std::string(400, '9') + "]}", r);
  ASSERT_TRUE(res.has_value()) << res.error().text;
  Rec want = defaults();
  want.Text = "t";
  EXPECT_EQ(r, want);
}

TEST(JsonDecode, WholeNumbers) {
  struct Case {
    std::string number;
    std::optional<std::int64_t> want;  // none: the number is refused
  };
  // The accepted range is that of 64 signed bits, -2^63 to 2^63 - 1. A fraction or exponent is
  // refused even where the value is whole, so 80 is accepted while 80.0 and 8e1, which equals 80,
  // are not.
  const Case cases[] = {
      {"80", 80},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"80.5", std::nullopt},
      {"80.0", std::nullopt},
      {"8e1", std::nullopt},
      {"8E+1", std::nullopt},
      {"9223372036854775808", std::nullopt},  // 2^63
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1" + std::string(400, '0'), std::nullopt},
  };
  for (const auto& c : cases) {
    Rec r;
    auto res = platform::decodeJson("{\"Whole\":" + c.number + "}", r);
    if (c.want) {
      ASSERT_TRUE(res.has_value()) << c.number << ": " << res.error().text;
      EXPECT_EQ(r.Whole, *c.want);
    } else {
      ASSERT_FALSE(res.has_value()) << c.number;
      // The refused number is quoted exactly as the document had it, even at 401 digits.
      EXPECT_EQ(res.error().text,
                "cannot decode number " + c.number + " into Rec.Whole (whole number)");
    }
  }
}

TEST(JsonSyntax, CutOffDocumentsAreUnexpectedEnd) {
  // Input that is empty or only white space counts as cut off too. So does "1.", since a digit has
  // to follow the point.
  const std::string docs[] = {
      "",    "   \n", "{",  "{\"text\"", "{\"text\":",      "{\"text\":\"ab", "[1,",
      "tru", "nul",   "1.", "-",         "{\"text\":\"a\\", "\"\\u12",        "[[[[",
  };
  for (const auto& doc : docs) {
    Rec r = defaults();
    auto res = platform::decodeJson(doc, r);
    ASSERT_FALSE(res.has_value()) << doc;
    EXPECT_EQ(res.error().text, endOfInput) << doc;
    // Nothing may be stored when the text ends early, not even the part of a string already read.
    EXPECT_EQ(r, defaults()) << doc;
  }
}

TEST(JsonSyntax, ErrorsAnywhereStoreNothing) {
  // Most of these give "text" a new value before the fault, so a decoder that stored while reading
  // would leave its mark. The lengths for the texts with a raw NUL are spelled out because a plain
  // literal would end there: {"text":"new"} is 14 bytes, 15 with the NUL after it.
  const std::string docs[] = {
      R"({"text":"new","flag":})",
      R"({"text":"new"} x)",
      R"({"text":"new"}})",
      R"({"text":"new",})",
      R"({"text":5,})",  // a bad value before the syntax error: the syntax error is reported
      R"({'text':"new"})",
      R"({"text":"new" "flag":true})",
      R"({"text":"new\q"})",
      R"({"text":"new"}{})",
      R"({"Whole":01})",
      "{\"text\":\"\x01\"}",
      std::string("{\"text\":\"new\"}\0", 15),  // a raw NUL even after a whole value
      std::string("{\"text\":\"new\"}\0}}", 17),
      std::string("{\"text\":\"n\0w\"}", 14),
  };
  for (const auto& doc : docs) {
    Rec r = defaults();
    auto res = platform::decodeJson(doc, r);
    ASSERT_FALSE(res.has_value()) << doc;
    // The fault must be told apart from a document that merely ends too soon, and from a value of
    // the wrong kind, which the next check rules out.
    EXPECT_NE(res.error().text, endOfInput) << doc;
    EXPECT_EQ(res.error().text.find("cannot decode"), std::string::npos) << res.error().text;
    EXPECT_FALSE(res.error().text.empty());
    EXPECT_EQ(r, defaults()) << doc;
  }
}

TEST(JsonSyntax, TreeKeepsDocumentOrderDuplicatesAndNumberTexts) {
  auto doc = platform::parseJson(R"({"b":1.0e+3,"a":[true,null,"s"],"b":-0})");
  ASSERT_TRUE(doc.has_value());
  const auto& n = doc->nodes;
  ASSERT_EQ(n[0].kind, platform::JsonKind::Object);
  std::vector<std::string> keys;
  std::vector<std::string> numbers;
  // The root is node 0. Children form a chain of indices into the node list, from firstChild
  // through nextSibling until none, and the chain keeps both "b" entries in their places.
  for (auto i = n[0].firstChild; i != platform::JsonNode::none; i = n[i].nextSibling) {
    keys.push_back(n[i].key);
    // Number text is kept as written, so 1.0e+3 does not become 1000 and -0 keeps its sign.
    if (n[i].kind == platform::JsonKind::Number) numbers.push_back(n[i].text);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"1.0e+3", "-0"}));
}

// A refused document names what is wrong and the byte at fault, counted from 1.
TEST(JsonSyntax, ErrorsNameTheFaultAndItsByte) {
  struct Case {
    std::string doc;
    std::string text;
  };
  // Positions count bytes: in {"a":tx} the x is the seventh. Usually the first byte that cannot
  // continue the text is named, as with 0xA0 after 0xED. An unpaired surrogate points at the
  // backslash opening its escape, and a broken byte order mark at its first byte. Printable bytes
  // are shown in quotes, others in hexadecimal and NUL by name.
  const Case cases[] = {
      {R"({"a":tx})", "invalid character 'x' at byte 7 of JSON input"},
      {"[1 2]", "invalid character '2' at byte 4 of JSON input"},
      {"{\"a\" 1}", "invalid character '1' at byte 6 of JSON input"},
      {"{} x", "invalid character 'x' at byte 4 of JSON input"},
      {"[\xFF]", "invalid character 0xFF at byte 2 of JSON input"},
      {R"(["\q"])", "invalid escape 'q' at byte 4 of JSON input"},
      {"\"\x01\"", "invalid control character 0x01 at byte 2 of JSON input"},
      {"\"\xC3(\"", "invalid UTF-8 byte '(' at byte 3 of JSON input"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 byte 0xA0 at byte 3 of JSON input"},
      {R"("\u12g4")", "invalid hexadecimal digit 'g' at byte 6 of JSON input"},
      {R"(["a\uD800x"])", "unpaired surrogate in the \\u escape at byte 4 of JSON input"},
      {R"("\uDC00")", "unpaired surrogate in the \\u escape at byte 2 of JSON input"},
      {"\xEF\xBB{}", "invalid byte order mark at byte 1 of JSON input"},
      {std::string("[1,\0]", 5), "invalid character NUL at byte 4 of JSON input"},
  };
  for (const auto& c : cases) {
    auto doc = platform::parseJson(c.doc);
    ASSERT_FALSE(doc.has_value()) << c.doc;
    EXPECT_EQ(doc.error().text, c.text) << c.doc;
  }
}

// Each number gets its own text back, however many digits the strings around it hold.
TEST(JsonSyntax, NumberTextsPassOverDigitsInStrings) {
  struct Case {
    std::string doc;
    std::vector<std::string> numbers;  // in document order
  };
  // Escapes decide where a string ends. In "x\"11" the quote is escaped, so the 11 still belongs
  // to the key; in "\\" the second backslash is the escaped one, so the string closes and the 1
  // after it is a number.
  const Case cases[] = {
      {R"(["1", "-2", "3e4"])", {}},
      {R"({"7":8, "-9":"10", "x\"11":12})", {"8", "12"}},
      {R"(["\\", 1, "\\\"2", -3.5E-7, "\u0031"])", {"1", "-3.5E-7"}},
      {R"([0,-0,1e+2,"0"])", {"0", "-0", "1e+2"}},
      {"\t-1\n", {"-1"}},
  };
  for (const auto& c : cases) {
    auto doc = platform::parseJson(c.doc);
    ASSERT_TRUE(doc.has_value()) << c.doc << ": " << doc.error().text;
    std::vector<std::string> numbers;
    // Goes through the node list by position instead of following the links, so the nodes
    // themselves must be stored in document order.
    for (const auto& n : doc->nodes)
      if (n.kind == platform::JsonKind::Number) numbers.push_back(n.text);
    EXPECT_EQ(numbers, c.numbers) << c.doc;
  }
}

TEST(JsonSyntax, DeepNestingNeitherOverflowsNorFails) {
  // At a million levels, code that called itself once per level would be likely to run out of
  // stack, whether while parsing, skipping, decoding or freeing the tree.
  constexpr std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');

  Rec r;
  // The nested value belongs to no field and has to be passed over as a whole for the "text" after
  // it to be found.
  auto skipped = platform::decodeJson("{\"zzz\":" + deep + ",\"text\":\"t\"}", r);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text;
  EXPECT_EQ(r.Text, "t");

  // Here the same value meets a known field; the mismatch is reported from its outermost kind
  // alone.
  auto wrong = platform::decodeJson("{\"text\":" + deep + "}", r);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text, "cannot decode array into Rec.Text (text)");

  // Without a single closing bracket, the document ends with a million arrays still open.
  auto cut = platform::decodeJson(std::string(depth, '['), r);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text, endOfInput);

  const std::string objects = [] {
    std::string s;
    // Builds {"a":{"a": and so on around a 1. Rec has no key "a", so all of it is skipped and
    // decoding succeeds.
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    return s + std::string(depth, '}');
  }();
  auto nested = platform::decodeJson(objects, r);
  EXPECT_TRUE(nested.has_value());
}

#if BRENLOW_TEST_ALLOCATION_FAILURE
// Each value of a document takes a node of its own, many times the two bytes that "0," take.
TEST(JsonSyntax, RunningOutOfMemoryFailsTheDocument) {
  // Gives 2,000,001 zeros in about 4 MB of text. It is built before the child sets its limit, so
  // the shortage strikes the parser and not the making of the document.
  std::string doc = "[";
  for (int i = 0; i < 2000000; ++i) doc += "0,";
  doc += "0]";
  const std::string out = test_support::inChild([&doc]() -> std::string {
    // 32 MiB over 2,000,001 values leaves about 16 bytes for each, too few for a node with its
    // kind, key, text and links.
    if (test_support::limitAddressSpace(std::uint64_t{32} << 20) == 0)
      return "cannot limit the address space";
    Rec r;
    auto parsed = platform::parseJson(doc);
    auto decoded = platform::decodeJson(doc, r);
    // Both calls have to fail. This check also comes first because error() may only be asked of a
    // result that holds no value.
    if (parsed || decoded) return "decoded";
    return parsed.error().text + " errnum=" + std::to_string(parsed.error().errnum) + "\n" +
           decoded.error().text + " errnum=" + std::to_string(decoded.error().errnum);
  });
  // Unlike a syntax or kind error, this one carries the system's number, so callers can tell a
  // lack of memory from a bad document.
  const std::string line = "cannot allocate memory errnum=" + std::to_string(ENOMEM);
  EXPECT_EQ(out, line + "\n" + line);
}
#endif

}  // namespace
