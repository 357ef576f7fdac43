/*
 * Checks the launcher's environment filtering and lookup, the wording of its failure messages, and
 * the choice of a profile by name. Most tests are tables of inputs and expected results, run in a
 * loop that adds the input to the failure output where the result alone would not identify the
 * case. Environment tests build a null-terminated pointer array that must outlive the call reading
 * it. Profile tests write JSON files into a temporary directory and compare the outcome with the
 * file expected to win, or with the error of loading the directory directly.
 */
#include "brenlow/launcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "vorn/profile.hpp"

namespace brenlow {
namespace {

// A null-terminated environment array over the given texts.
struct Environ {
  // Owns the characters that ptrs points into. Adding, removing or reassigning a text after
  // construction can leave those pointers dangling.
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
  // Pointers are taken only once the strings sit in their final place in the member. Taking them
  // from the parameter before the move would be wrong, as would appending to texts inside the
  // loop.
  explicit Environ(std::vector<std::string> t) : texts(std::move(t)) {
    for (std::string& s : texts) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char* const* get() const { return ptrs.data(); }
};

// Copies the entries into strings so that a comparison looks at contents; comparing the char
// pointers themselves would compare addresses.
std::vector<std::string> texts(const std::vector<char*>& env) {
  EXPECT_FALSE(env.empty());
  EXPECT_EQ(env.back(), nullptr) << "the array must end with a null entry";
  std::vector<std::string> out;
  for (char* e : env)
    if (e != nullptr) out.emplace_back(e);
  return out;
}

TEST(TakeEnv, KeepsOrderDropsEmptyEntriesAndLaterDuplicates) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // In "A==e" the name is A and the value "=e", so it falls to the earlier "A=b=c". In the last
  // row both bare "NOEQ" entries stay and claim no name, so "NOEQ=1" is kept as the first of its
  // name and "NOEQ=2" is dropped.
  const Case cases[] = {
      {{}, {}},
      {{"A=1", "B=2"}, {"A=1", "B=2"}},
      {{"", "A=1", ""}, {"A=1"}},
      {{"A=1", "B=2", "A=3"}, {"A=1", "B=2"}},
      {{"INIT_PROFILE=x", "INIT_PROFILE=y"}, {"INIT_PROFILE=x"}},
      // The name ends at the first "=": "A=b=c" and "A=d" share the name A.
      {{"A=b=c", "A=d", "A==e"}, {"A=b=c"}},
      // Empty values and empty names are names like any other.
      {{"A=", "A=1", "=x", "=y"}, {"A=", "=x"}},
      // Names differ by case and by length: nothing is folded.
      {{"a=1", "A=2", "AB=3", "A=4"}, {"a=1", "A=2", "AB=3"}},
      // Without "=" there is no name to clash with.
      {{"NOEQ", "NOEQ", "NOEQ=1", "NOEQ=2"}, {"NOEQ", "NOEQ", "NOEQ=1"}},
  };
  for (const Case& c : cases) {
    Environ env(c.in);
    EXPECT_EQ(texts(takeEnv(env.get())), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(LookupEnv, FirstEntryOfTheNameGivesItsValue) {
  struct Case {
    std::vector<std::string> env;
    std::string value;
  };
  // An absent name and an empty value both give an empty text. The first entry wins even when its
  // value is empty, so a later "INIT_PROFILE=b" is not used as a fallback. The last row holds near
  // misses: a longer name, a prefixed one, another case, and the name without "=".
  const Case cases[] = {
      {{}, ""},
      {{"INIT_PROFILE=app"}, "app"},
      {{"INIT_PROFILE=a", "INIT_PROFILE=b"}, "a"},
      {{"INIT_PROFILE=", "INIT_PROFILE=b"}, ""},
      {{"INIT_PROFILE= spaced out "}, " spaced out "},
      {{"INIT_PROFILE=a=b"}, "a=b"},
      {{"INIT_PROFILEX=a", "XINIT_PROFILE=b", "init_profile=c", "INIT_PROFILE"}, ""},
  };
  for (const Case& c : cases) {
    Environ env(c.env);
    EXPECT_EQ(lookupEnv(env.get(), "INIT_PROFILE"), c.value) << ::testing::PrintToString(c.env);
  }
}

TEST(Getvar, ReturnsTheValue) {
  Environ env({"INIT_PROFILE=app"});
  EXPECT_EQ(getvar(createLogger(), env.get(), "INIT_PROFILE"), "app");
}

TEST(GetvarDeathTest, UnsetOrEmptyEndsTheProcess) {
  for (const std::vector<std::string>& e :
       {std::vector<std::string>{}, std::vector<std::string>{"INIT_PROFILE="}}) {
    Environ env(e);
    // The call runs in a child process, so its exit with status 1 does not end the test run. The
    // pattern is matched against standard error, and its anchors require this one line and no
    // other output.
    EXPECT_EXIT(getvar(createLogger(), env.get(), "INIT_PROFILE"), ::testing::ExitedWithCode(1),
                "^E Error: missing required 'INIT_PROFILE' argument\n$");
  }
}

TEST(ConfigFailureMessage, NamesThePathOnce) {
  struct Case {
    platform::Error err;
    std::string message;
  };
  // The path is put in front only when the error text lacks it. The second and third texts already
  // contain it, while the fourth names just the directory /etc/vorn, which does not count as the
  // path.
  const Case cases[] = {
      {platform::makeError("unexpected end of JSON input"),
       "Could not load configuration: /etc/vorn/vorn.conf: unexpected end of JSON input"},
      {platform::fileError("open", "/etc/vorn/vorn.conf", EACCES),
       "Could not load configuration: open /etc/vorn/vorn.conf: permission denied"},
      {platform::makeError("file (/etc/vorn/vorn.conf) is writable by everyone!"),
       "Could not load configuration: file (/etc/vorn/vorn.conf) is writable by everyone!"},
      {platform::makeError("file (/etc/vorn) is writable by everyone!"),
       "Could not load configuration: /etc/vorn/vorn.conf: file (/etc/vorn) is writable by "
       "everyone!"},
  };
  for (const Case& c : cases) EXPECT_EQ(configFailureMessage(c.err), c.message);
}

TEST(ExecFailureMessage, CarriesTheLowerCaseSystemText) {
  struct Case {
    int errnum;
    std::string message;
  };
  // The last number has no system text, so the message falls back to the number itself.
  const Case cases[] = {
      {ENOENT, "Error (exec): no such file or directory"},
      {EACCES, "Error (exec): permission denied"},
      {ENOEXEC, "Error (exec): exec format error"},
      {E2BIG, "Error (exec): argument list too long"},
      {EPERM, "Error (exec): operation not permitted"},
      {123456, "Error (exec): errno 123456"},
  };
  for (const Case& c : cases) EXPECT_EQ(execFailureMessage(c.errnum).view(), c.message);
}

// A profile directory of the test's own.
class LoadProfile : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& json) { tmp_.write(name, json); }
  test_support::TempDir tmp_;
  // Bound to the path held by tmp_, so tmp_ must stay declared before it: members are initialised
  // in declaration order.
  const std::string& dir_ = tmp_.path();
};

TEST_F(LoadProfile, FirstExactNameInFileNameOrder) {
  // Written before a.json although a.json must win, so a choice by creation order would fail the
  // test.
  write("b.json", R"({"Name": "dup", "Seccomp": {"Seccomp_Whitelist": "b"}})");
  write("a.json", R"({"Name": "dup", "Seccomp": {"Seccomp_Whitelist": "a"}})");
  write("c.json", "{}");  // neither name nor path: named "."
  write("d.json", R"({"Path": "/usr/bin/editor"})");
  struct Case {
    std::string name;
    std::string profileFile;  // empty: none found
  };
  // Matching is exact: "Dup" and "dup " find nothing. "editor" is found through the last component
  // of the path in d.json, which has no name of its own.
  const Case cases[] = {
      {"dup", "a.json"}, {".", "c.json"}, {"editor", "d.json"}, {"Editor", ""}, {"Dup", ""},
      {"dup ", ""},      {"", ""},        {"nope", ""},
  };
  for (const Case& c : cases) {
    auto p = loadProfile(dir_, c.name);
    if (c.profileFile.empty()) {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error().text, "no profile named '" + c.name + "'");
      // Zero marks a failure that no system call reported, unlike a missing directory.
      EXPECT_EQ(p.error().errnum, 0);
    } else {
      ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().text;
      EXPECT_EQ((*p)->ProfilePath, dir_ + "/" + c.profileFile) << c.name;
    }
  }
}

TEST_F(LoadProfile, LoadFailureComesBackUnchanged) {
  for (const std::string& dir : {dir_ + "/missing", std::string()}) {
    // Loading the same directory directly supplies the expected error, so the test does not repeat
    // its wording.
    auto direct = vorn::LoadProfiles(dir);
    ASSERT_FALSE(direct.has_value());
    auto p = loadProfile(dir, "app");
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), direct.error());
    EXPECT_TRUE(platform::isNotExist(p.error()));
  }
  // An empty file is not valid JSON and fails the whole load, so the error names that file instead
  // of saying that "app" was not found.
  write("e.json", "");
  auto p = loadProfile(dir_, "app");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text, "error loading 'e.json': unexpected end of JSON input");
}

}  // namespace
}  // namespace brenlow
