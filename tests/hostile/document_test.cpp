// Configuration and profile documents that no editor should write: nesting a million deep,
// bytes that are not UTF-8, NUL bytes, a byte-order mark, huge keys and strings. Each must
// decode or fail with one error, without overflowing the stack on the way in or out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "tests/support/temp_dir.hpp"
#include "vorn/config.hpp"
#include "vorn/profile.hpp"

namespace {

using test_support::TempDir;

using namespace std::string_literals;

// Both outcomes of one document, kept apart so that a test can expect a value from one loader and
// an error from the other.
struct Loaded {
  platform::Result<vorn::Config> config;
  platform::Result<std::shared_ptr<const vorn::Profile>> profile;
};

// The same bytes as the configuration file and as a profile file.
Loaded loadBoth(const TempDir& dir, std::string_view doc) {
  std::string path = dir.write("doc.json", doc);
  // Setting the mode explicitly keeps the umask of the test run from deciding who may write to the
  // file that the loaders are given.
  EXPECT_EQ(chmod(path.c_str(), 0644), 0);
  return {vorn::LoadConfig(path), vorn::loadProfileFile(path)};
}

// Reserves the final size first, so a million appends fill one buffer instead of growing it step
// by step.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Either accepts success or failure, but a failure must still carry a message.
enum class Want { Value, Error, Either };

void expectOutcome(const char* what, bool ok, const std::string& error, Want want) {
  if (want == Want::Value) {
    EXPECT_TRUE(ok) << what << ": " << error.substr(0, 200);
  } else if (want == Want::Error) {
    EXPECT_FALSE(ok) << what;
  }
  // This check also runs for Want::Either, so a loader that fails without saying why fails the
  // test even where failure is allowed.
  if (!ok) {
    EXPECT_FALSE(error.empty()) << what;
  }
}

struct Case {
  const char* name;
  std::string doc;
  Want config, profile;
};

void runCases(const std::vector<Case>& cases) {
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = loadBoth(dir, c.doc);
    // error() is read only when there is no value. The empty string passed after a success is not
    // looked at, because expectOutcome uses the text only for a failed load.
    expectOutcome("configuration", l.config.has_value(),
                  l.config ? std::string() : l.config.error().text, c.config);
    expectOutcome("profile", l.profile.has_value(),
                  l.profile ? std::string() : l.profile.error().text, c.profile);
    if (c.config == Want::Either && c.profile == Want::Either) {
      // Where either answer is sound, the two loaders share the reader and must agree.
      EXPECT_EQ(l.config.has_value(), l.profile.has_value());
    }
  }
}

constexpr std::size_t deep = 1000000;

TEST(HostileDocument, NestedAMillionDeep) {
  const std::string arrays = repeat("[", deep) + repeat("]", deep);
  // Five bytes open each object and one closes it, so this text is 6,000,001 bytes long, against
  // 2,000,000 for the arrays.
  const std::string objects = repeat("{\"a\":", deep) + "1" + repeat("}", deep);
  // Where the nesting sits decides the outcome. Under an unknown key the whole value has to be
  // skipped and the document still loads, while under a key that wants a text or a list of texts
  // the same value has the wrong type and must be an error.
  runCases({
      {"arrays under an unknown key", "{\"x\": " + arrays + "}", Want::Value, Want::Value},
      {"objects under an unknown key", "{\"x\": " + objects + "}", Want::Value, Want::Value},
      {"arrays for a text setting", "{\"profile_dir\": " + arrays + ", \"Name\": " + arrays + "}",
       Want::Error, Want::Error},
      {"arrays in a list",
       "{\"environment_vars\": [" + arrays + "], \"Whitelist\": [" + arrays + "]}", Want::Error,
       Want::Error},
      {"sections inside a section", repeat("{\"Seccomp\":", deep) + "{}" + repeat("}", deep),
       Want::Value, Want::Value},
      {"arrays at the top", arrays, Want::Error, Want::Error},
      {"objects at the top", objects, Want::Value, Want::Value},
      {"never closed", repeat("[", deep), Want::Error, Want::Error},
      {"closed once too often", "{\"x\": " + arrays + "]}", Want::Error, Want::Error},
  });
  TempDir dir;
  // Each piece opens an object and an array, so the input ends two million levels down with
  // nothing closed. The exact text shows that the reader got to the end of the input and did not
  // stop at a depth limit.
  Loaded open = loadBoth(dir, repeat("{\"a\":[", deep));
  ASSERT_FALSE(open.config.has_value());
  EXPECT_EQ(open.config.error().text, "unexpected end of JSON input");
}

TEST(HostileDocument, BytesThatAreNotJsonText) {
  // The s suffix keeps the NUL bytes: "{}\0"s is three bytes long, while the plain literal would
  // turn into a string that ends before the NUL.
  runCases({
      {"NUL before the document", "\0{}"s, Want::Error, Want::Error},
      {"NUL after the document", "{}\0"s, Want::Error, Want::Error},
      {"NUL and more after the document", "{\"Name\": \"a\"}\0{\"Name\": \"b\"}"s, Want::Error,
       Want::Error},
      {"NUL then an open string", "0\0\""s, Want::Error, Want::Error},
      {"NUL inside a string", "{\"Name\": \"a\0b\"}"s, Want::Error, Want::Error},
      {"NUL inside a key", "{\"Na\0me\": 1}"s, Want::Error, Want::Error},
      {"a byte outside any string", "{\xff}", Want::Error, Want::Error},
      {"Latin-1 in a string", "{\"Name\": \"caf\xe9\"}", Want::Either, Want::Either},
      {"a cut UTF-8 sequence", "{\"Name\": \"\xe2\x82\"}", Want::Either, Want::Either},
      {"an overlong encoding", "{\"Name\": \"\xc0\xaf\"}", Want::Either, Want::Either},
      {"an encoded surrogate", "{\"Name\": \"\xed\xa0\x80\"}", Want::Either, Want::Either},
      {"a lone surrogate escape", "{\"Name\": \"\\ud800\"}", Want::Either, Want::Either},
      {"a byte-order mark", "\xef\xbb\xbf{}", Want::Either, Want::Either},
      {"a byte-order mark inside", "{\xef\xbb\xbf}", Want::Error, Want::Error},
  });

  TempDir dir;
  // The file holds the six characters of the escape and no raw NUL, so unlike the raw bytes above
  // it must load. Each escape decodes to one NUL, which gives a Name of three bytes and a
  // ProfileDir of one.
  Loaded escaped = loadBoth(dir, "{\"Name\": \"a\\u0000b\", \"profile_dir\": \"\\u0000\"}");
  ASSERT_TRUE(escaped.profile.has_value()) << escaped.profile.error().text;
  EXPECT_EQ((*escaped.profile)->Name, "a\0b"s);
  ASSERT_TRUE(escaped.config.has_value()) << escaped.config.error().text;
  EXPECT_EQ(escaped.config->ProfileDir, "\0"s);
}

TEST(HostileDocument, HugeKeysStringsAndObjects) {
  constexpr std::size_t MB = 1024 * 1024;
  const std::string longText(16 * MB, 'n');
  std::string manyMembers = "{";
  std::string manyNames = "{\"environment_vars\": [";
  std::string sameKey = "{";
  // Each round leaves a trailing comma, which JSON does not allow before a closing bracket. The
  // closing member or element added after the loop makes the three documents valid.
  for (int i = 0; i < 100000; ++i) {
    std::string n = std::to_string(i);
    manyMembers += "\"k" + n + "\": " + n + ", ";
    manyNames += "\"V" + n + "\", ";
    sameKey += "\"profile_dir\": \"/d" + n + "\", \"Name\": \"p" + n + "\", ";
  }
  manyMembers += "\"Name\": \"last\"}";
  manyNames += "\"end\"]}";
  sameKey += "\"Path\": \"/x\"}";

  TempDir dir;
  Loaded text =
      loadBoth(dir, "{\"Name\": \"" + longText + "\", \"profile_dir\": \"" + longText + "\"}");
  ASSERT_TRUE(text.profile.has_value()) << text.profile.error().text;
  // Comparing sizes keeps a failure from printing two texts of 16 MiB.
  EXPECT_EQ((*text.profile)->Name.size(), longText.size());
  ASSERT_TRUE(text.config.has_value()) << text.config.error().text;
  EXPECT_EQ(text.config->ProfileDir.size(), longText.size());

  // The second key is 262,144 escapes of U+212A, the Kelvin sign, which Unicode case folding maps
  // to a plain k. Neither key names a setting, so both are passed over and the Name after them
  // must still be read.
  Loaded key = loadBoth(dir, "{\"" + std::string(MB, 'K') + "\": 1, \"" +
                                 repeat("\\u212a", MB / 4) + "\": 2, \"Name\": \"k\"}");
  ASSERT_TRUE(key.profile.has_value()) << key.profile.error().text;
  EXPECT_EQ((*key.profile)->Name, "k");
  EXPECT_TRUE(key.config.has_value());

  // Six bytes of escape become the two bytes C3 A9, so 6 MiB of input decodes to 2 MiB of text.
  Loaded escapes = loadBoth(dir, "{\"Name\": \"" + repeat("\\u00e9", MB) + "\"}");
  ASSERT_TRUE(escapes.profile.has_value()) << escapes.profile.error().text;
  EXPECT_EQ((*escapes.profile)->Name, repeat("\xc3\xa9", MB));

  Loaded members = loadBoth(dir, manyMembers);
  ASSERT_TRUE(members.profile.has_value()) << members.profile.error().text;
  EXPECT_EQ((*members.profile)->Name, "last");

  Loaded names = loadBoth(dir, manyNames);
  ASSERT_TRUE(names.config.has_value()) << names.config.error().text;
  // The loop adds V0 to V99999 and "end" follows, hence 100,001 names. The size is asserted first
  // because the next line indexes the list.
  ASSERT_EQ(names.config->EnvironmentVars.size(), 100001u);
  EXPECT_EQ(names.config->EnvironmentVars[99999], "V99999");

  // Both keys occur 100,000 times with a new value each time, and the last one, numbered 99999,
  // has to win.
  Loaded last = loadBoth(dir, sameKey);
  ASSERT_TRUE(last.config.has_value()) << last.config.error().text;
  EXPECT_EQ(last.config->ProfileDir, "/d99999");
  ASSERT_TRUE(last.profile.has_value()) << last.profile.error().text;
  EXPECT_EQ((*last.profile)->Name, "p99999");
}

}  // namespace
