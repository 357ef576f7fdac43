/*
 * Tests profile loading from the inside out: single documents through vorn::loadProfileFile, whole
 * directories through vorn::LoadProfiles, then the lookups by name and path. A successful
 * directory load also replaces a list kept for the whole process, and the lookups read that list
 * rather than the object they are called on. The order of loads inside a lookup test therefore
 * matters, and the case where nothing has been loaded yet needs a process of its own. The helpers
 * delete their folders before returning, so the records they hand back are checked without their
 * files.
 */
#include "vorn/profile.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

using test_support::TempDir;
using test_support::writeFile;

// Decodes doc as the profile file "p.json" of a fresh directory.
platform::Result<std::shared_ptr<const vorn::Profile>> decode(const std::string& doc,
                                                              std::string* file = nullptr) {
  // The folder is removed when this function returns, after the result has been built, so the
  // ProfilePath inside the record names a file that is already gone. Its random folder name is why
  // callers get the path through file.
  const TempDir tmp;
  std::string path = tmp.path() + "/p.json";
  writeFile(path, doc);
  if (file != nullptr) *file = path;
  return vorn::loadProfileFile(path);
}

TEST(ProfileRecord, Decoding) {
  struct Case {
    std::string doc;
    std::function<void(vorn::Profile&)> change;  // applied to the zero record named "."
  };
  // Keys match without regard to case, but underscores count: allow_files sets AllowFiles while
  // AllowFiles as a key is skipped, and NoSysProc works the other way round. An empty Paths array
  // gives a present, empty list; null leaves the list absent, which is a different record.
  // ProfilePath in a document is ignored. The kelvin sign folds to k and the long s to s; the
  // latter literal is split so that the next letter does not join the hex escape.
  const Case cases[] = {
      {"{}", [](vorn::Profile&) {}},
      {"null", [](vorn::Profile&) {}},
      {R"({"Seccomp":{"Seccomp_Whitelist":"/w.policy"}})",
       [](vorn::Profile& p) { p.Seccomp.Seccomp_Whitelist = "/w.policy"; }},
      {R"({"Name":"a"})", [](vorn::Profile& p) { p.Name = "a"; }},
      {R"({"name":"a"})", [](vorn::Profile& p) { p.Name = "a"; }},
      {R"({"NAME":"a"})", [](vorn::Profile& p) { p.Name = "a"; }},
      {R"({"paths":["/a"]})", [](vorn::Profile& p) { p.Paths = std::vector<std::string>{"/a"}; }},
      {R"({"Paths":[]})", [](vorn::Profile& p) { p.Paths = std::vector<std::string>{}; }},
      {R"({"Paths":null})", [](vorn::Profile&) {}},
      {R"({"NoSysProc":true,"nosysproc":true,"NOSYSPROC":true})",
       [](vorn::Profile& p) { p.NoSysProc = true; }},
      {R"({"no_sys_proc":true,"AllowFiles":true,"allowfiles":true})", [](vorn::Profile&) {}},
      {R"({"allow_files":true})", [](vorn::Profile& p) { p.AllowFiles = true; }},
      {R"({"Allow_Files":true})", [](vorn::Profile& p) { p.AllowFiles = true; }},
      {R"({"Whitelist":[{"path":"/a","read_only":true},{"Path":"/b","READ_ONLY":true},
                        {"Path":"/c","ReadOnly":true,"readonly":true}]})",
       [](vorn::Profile& p) {
         // The third item stays false because its keys ReadOnly and readonly lack the underscore
         // of read_only.
         p.Whitelist = std::vector<vorn::WhitelistItem>{{"/a", true}, {"/b", true}, {"/c", false}};
       }},
      {R"({"Networking":{"type":"a","Sockets":[{"Type":"b"},{"Nettype":"c","nettype":"d"}]}})",
       [](vorn::Profile& p) {
         // The key of this field is type, in the outer object and in each socket. The second
         // socket uses Nettype and nettype, which are unknown keys, so it remains an element with
         // default values instead of being dropped.
         p.Networking.Nettype.value = "a";
         p.Networking.Sockets = std::vector<vorn::network::ProxyConfig>(2);
         (*p.Networking.Sockets)[0].Nettype.value = "b";
       }},
      {"{\"Networ\xE2\x84\xAAing\":{\"Type\":\"bridge\"}}",  // k written as KELVIN SIGN
       [](vorn::Profile& p) { p.Networking.Nettype.value = "bridge"; }},
      {"{\"Seccomp\":{\"\xC5\xBF"
       "eccomp_whitelist\":\"/w\"}}",  // s written as LONG S
       [](vorn::Profile& p) { p.Seccomp.Seccomp_Whitelist = "/w"; }},
      {R"({"Seccomp":{"seccomp_whitelist":"/w","SeccompWhitelist":"/x","seccomp-whitelist":"/y"}})",
       [](vorn::Profile& p) { p.Seccomp.Seccomp_Whitelist = "/w"; }},
      {R"({"ProfilePath":"/elsewhere","type":"x","nettype":"y"})", [](vorn::Profile&) {}},
      {R"({"Networking":{"Sockets":[{"Port":80},{"Port":-1},{"Port":0}]}})",
       [](vorn::Profile& p) {
         // Three sockets are expected although the last needs no further change: a Port of 0
         // equals the default. The -1 passes because decoding checks for a whole number, not for a
         // valid port range.
         p.Networking.Sockets = std::vector<vorn::network::ProxyConfig>(3);
         (*p.Networking.Sockets)[0].Port = 80;
         (*p.Networking.Sockets)[1].Port = -1;
       }},
      {R"({"XServer":null,"Seccomp":null,"Networking":null,"Whitelist":null})",
       [](vorn::Profile&) {}},
      {R"({"Name":null,"Path":"/usr/bin/editor"})",
       [](vorn::Profile& p) {
         // A null Name leaves the field empty, and an empty Name is then filled from the last part
         // of Path: /usr/bin/editor gives editor.
         p.Name = "editor";
         p.Path = "/usr/bin/editor";
       }},
      {R"({"Name":"full","Path":"/bin/app","Paths":["/bin/a","/bin/b"],"ProfilePath":"/x",
           "Watchdog":"w","Wrapper":"wr","Multi":true,"NoSysProc":true,"NoDefaults":true,
           "allow_files":true,"Whitelist":[{"Path":"/home","read_only":true}],
           "Blacklist":[{"Path":"/etc"}],
           "XServer":{"Enabled":true,"tray_icon":"t","window_icon":"wi","enable_tray":true,
                      "enable_notifications":true,"use_pulse_audio":true,
                      "disable_clipboard":true,"audio_mode":"pulse"},
           "Environment":[{"Name":"A","Value":"1"}],
           "Networking":{"type":"empty","Sockets":[{"type":"client","Proto":"tcp","Port":443,
                         "Socket":"s","Destination":"d"}]},
           "Seccomp":{"Mode":"train","Enforce":true,"Seccomp_Whitelist":"/w",
                      "Seccomp_Blacklist":"/b"}})",
       [](vorn::Profile& p) {
         p.Name = "full";
         p.Path = "/bin/app";
         p.Paths = std::vector<std::string>{"/bin/a", "/bin/b"};
         p.Watchdog = "w";
         p.Wrapper = "wr";
         p.Multi = p.NoSysProc = p.NoDefaults = p.AllowFiles = true;
         p.Whitelist = std::vector<vorn::WhitelistItem>{{"/home", true}};
         p.Blacklist = std::vector<vorn::BlacklistItem>{{"/etc"}};
         // Filled by position, so the order must follow the fields of XServerConf. The inner
         // braces are there because the audio mode is a type of its own around the text.
         p.XServer = {true, "t", "wi", true, true, true, true, {"pulse"}};
         p.Environment = std::vector<vorn::EnvVar>{{"A", "1"}};
         p.Networking.Nettype.value = "empty";
         p.Networking.Sockets =
             std::vector<vorn::network::ProxyConfig>{{{"client"}, {"tcp"}, 443, "s", "d"}};
         p.Seccomp = {"train", true, "/w", "/b"};
       }},
  };
  for (const auto& c : cases) {
    std::string file;
    auto got = decode(c.doc, &file);
    ASSERT_TRUE(got.has_value()) << c.doc << ": " << got.error().text;
    vorn::Profile want;
    // With no Name and no Path the derived name is a dot, so that is the starting point for the
    // expected record.
    want.Name = ".";
    c.change(want);
    // Set after the change function, so the real file path is expected even where the document
    // carries a ProfilePath of its own, as in the full case.
    want.ProfilePath = file;
    EXPECT_EQ(**got, want) << c.doc;
  }
}

TEST(ProfileRecord, WrongKindsFailTheFile) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // Errors inside nested objects name the innermost type, such as ProxyConfig.Port, without the
  // way down from Profile. Whole numbers are judged by how they are written: 8e1 equals 80 and is
  // still refused. 9223372036854775808 is one more than a signed 64-bit integer can hold. The
  // message repeats the number as it stands in the document, so even 1e400 is shown unchanged.
  const Case cases[] = {
      {"[]", "cannot decode array into Profile"},
      {R"("x")", "cannot decode string into Profile"},
      {"1", "cannot decode number 1 into Profile"},
      {"true", "cannot decode bool into Profile"},
      {R"({"Name":5})", "cannot decode number 5 into Profile.Name (text)"},
      {R"({"Name":{}})", "cannot decode object into Profile.Name (text)"},
      {R"({"Multi":"true"})", "cannot decode string into Profile.Multi (flag)"},
      {R"({"Paths":"x"})", "cannot decode string into Profile.Paths (list of text)"},
      {R"({"Paths":[5]})", "cannot decode number 5 into an element of Profile.Paths (text)"},
      {R"({"Whitelist":{}})",
       "cannot decode object into Profile.Whitelist (list of WhitelistItem)"},
      {R"({"XServer":[]})", "cannot decode array into Profile.XServer (XServerConf)"},
      {R"({"Seccomp":"x"})", "cannot decode string into Profile.Seccomp (SeccompConf)"},
      {R"({"XServer":{"audio_mode":1}})",
       "cannot decode number 1 into XServerConf.AudioMode (AudioMode)"},
      {R"({"Networking":{"Sockets":[{"Port":"80"}]}})",
       "cannot decode string into ProxyConfig.Port (whole number)"},
      {R"({"Networking":{"Sockets":[{"Port":80.5}]}})",
       "cannot decode number 80.5 into ProxyConfig.Port (whole number)"},
      {R"({"Networking":{"Sockets":[{"Port":8e1}]}})",
       "cannot decode number 8e1 into ProxyConfig.Port (whole number)"},
      {R"({"Networking":{"Sockets":[{"Port":9223372036854775808}]}})",
       "cannot decode number 9223372036854775808 into ProxyConfig.Port (whole number)"},
      {R"({"Networking":{"Sockets":[{"Port":1e400}]}})",
       "cannot decode number 1e400 into ProxyConfig.Port (whole number)"},
      {R"({"Name":-1e400})", "cannot decode number -1e400 into Profile.Name (text)"},
      {R"({"Networking":{"type":1}})",
       "cannot decode number 1 into NetworkProfile.Nettype (NetType)"},
  };
  for (const auto& c : cases) {
    auto got = decode(c.doc);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error().text, c.error);
  }
}

// A key of no field is passed over with its value, whatever number it holds.
TEST(ProfileRecord, AnUnknownKeyHoldingANumberBeyondTheDoubleRangeIsSkipped) {
  // A double ends near 1.8e308, so converting 1e400 would overflow. The load must still succeed,
  // which means a skipped number may not be rejected for its size.
  auto got = decode(R"({"Name": "app", "Note": 1e400})");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ((*got)->Name, "app");
}

TEST(ProfileRecord, NameFromPath) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Trailing slashes are dropped before the last part is taken, so /usr/bin/editor/ still gives
  // editor. A path of slashes alone gives one slash, an empty path gives a dot, and a final .. is
  // kept as a name instead of being resolved.
  const Case cases[] = {
      {"/usr/bin/editor", "editor"},
      {"/usr/bin/editor/", "editor"},
      {"editor", "editor"},
      {"/usr/bin/..", ".."},
      {"", "."},
      {"///", "/"},
  };
  for (const auto& c : cases) {
    // The path is pasted into the JSON text without escaping, so a new case containing a quote or
    // a backslash would have to bring its own escapes.
    auto got = decode(R"({"Name":"","Path":")" + c.path + "\"}");
    ASSERT_TRUE(got.has_value()) << c.path;
    EXPECT_EQ((*got)->Name, c.name) << c.path;
  }
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> names(const vorn::Profiles& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p->Name);
  return out;
}

TEST(LoadProfiles, ProfileFilesInByteOrder) {
  const TempDir tmp;
  std::string dir = tmp.path();
  // Each profile is named after its file, which makes the load order visible. By byte value the
  // dot comes before A and A before a, and x.json.bak precedes x.jsonl because a dot sorts before
  // l. Text after .json in the name does not exclude a file.
  for (const char* name : {"b.json", "a.json", "A.json", "x.json.bak", "x.jsonl", ".json"})
    writeFile(dir + "/" + name, std::string(R"({"Name":")") + name + "\"}");
  // Passed over without being read: a wrong case, no dot, a directory.
  writeFile(dir + "/x.JSON", "broken");
  // The content is not JSON, so reading one of these files would fail the whole load and not
  // merely add an entry.
  writeFile(dir + "/json", "broken");
  writeFile(dir + "/notes.txt", "broken");
  ASSERT_EQ(::mkdir((dir + "/sub.json").c_str(), 0755), 0);
  const TempDir elsewhereDir;
  std::string elsewhere = elsewhereDir.path();
  writeFile(elsewhere + "/target", R"({"Name":"linked"})");
  // The link is chosen by its own name, r.json; the target has no such ending. It also sorts by
  // that name, which is why linked appears between b.json and x.json.bak.
  ASSERT_EQ(::symlink((elsewhere + "/target").c_str(), (dir + "/r.json").c_str()), 0);

  auto got = vorn::LoadProfiles(dir);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(names(*got), (std::vector<std::string>{".json", "A.json", "a.json", "b.json", "linked",
                                                   "x.json.bak", "x.jsonl"}));
  for (const auto& p : *got)
    if (p->Name == "linked") {
      // The recorded path is that of the link inside the loaded directory, not of the file it
      // points to.
      EXPECT_EQ(p->ProfilePath, dir + "/r.json");
    }
}

TEST(LoadProfiles, OneBadProfileFailsTheWholeLoad) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string cause;  // after "error loading 'NAME': ", with DIR for the directory
  };
  const TempDir linkTarget;
  // A link to a directory is not passed over as a real directory is: it is taken as a profile and
  // fails at the read. The dangling link likewise fails at the open instead of being skipped.
  const Case cases[] = {
      {"e.json", [](const std::string& p) { writeFile(p, ""); }, "unexpected end of JSON input"},
      {"n.json", [](const std::string& p) { writeFile(p, R"({"Name":5})"); },
       "cannot decode number 5 into Profile.Name (text)"},
      {"l.json",
       [&](const std::string& p) {
         // An ASSERT inside this lambda leaves the lambda only, and the test goes on. The capture
         // by reference is fine because linkTarget outlives the loop.
         ASSERT_EQ(::symlink(linkTarget.path().c_str(), p.c_str()), 0);
       },
       "read DIR/l.json: is a directory"},
      {"d.json", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
       "open DIR/d.json: no such file or directory"},
      // A named pipe nobody writes to: waiting on it would hang the launcher.
      {"f.json", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "open DIR/f.json: not a regular file"},
  };
  for (const auto& c : cases) {
    const TempDir tmp;
    std::string dir = tmp.path();
    // Good profiles stand before and after the bad one in load order, so the case shows that
    // neither an earlier nor a later success yields a partial list.
    writeFile(dir + "/a.json", R"({"Name":"good"})");
    writeFile(dir + "/z.json", R"({"Name":"good too"})");
    c.make(dir + "/" + c.name);
    std::string cause = c.cause;
    // The folder name is known only at run time, so the three letters DIR are replaced here. One
    // replacement is enough, since no cause holds the marker twice.
    if (auto at = cause.find("DIR"); at != std::string::npos) cause.replace(at, 3, dir);

    ::alarm(20);  // a load that blocks ends the test run instead of hanging it
    auto got = vorn::LoadProfiles(dir);
    ::alarm(0);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text, "error loading '" + c.name + "': " + cause);
    // This holds for the dangling link too: its text says that there is no such file, but the
    // number is not carried through the wrapping.
    EXPECT_EQ(got.error().errnum, 0) << "the wrapped error keeps its text only: " << c.name;
  }
}

TEST(LoadProfiles, ProfilePathJoinsTheDirectoryAsGiven) {
  const TempDir tmp;
  std::string dir = tmp.path();
  ASSERT_EQ(::mkdir((dir + "/rel").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/rel/d").c_str(), 0755), 0);
  writeFile(dir + "/rel/d/a.json", "{}");
  char cwd[4096];
  // The relative cases need a change of the working directory, which belongs to the whole process.
  // The old one is saved here to be restored before the folder is deleted.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((dir + "/rel").c_str()), 0);

  struct Case {
    std::string dir;
    std::string want;
  };
  // The directory is cleaned as text before the file name is added: doubled slashes, single dots
  // and trailing slashes vanish. A relative path stays relative, and a leading .. is kept, so
  // ../rel/d gives ../rel/d/a.json and no absolute path.
  const Case cases[] = {
      {dir + "/rel/d", dir + "/rel/d/a.json"},
      {dir + "/rel/d/", dir + "/rel/d/a.json"},
      {dir + "//rel/./d//", dir + "/rel/d/a.json"},
      {"d", "d/a.json"},
      {"./d/", "d/a.json"},
      {"../rel/d", "../rel/d/a.json"},
  };
  for (const auto& c : cases) {
    auto got = vorn::LoadProfiles(c.dir);
    ASSERT_TRUE(got.has_value()) << c.dir << ": " << got.error().text;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got->begin())->ProfilePath, c.want) << c.dir;
  }
  // Relative to the rel folder entered above, so the process now stands inside the profile
  // directory itself.
  ASSERT_EQ(::chdir("d"), 0);
  auto here = vorn::LoadProfiles(".");
  // Going back comes before the checks on the result, so a failure in them does not leave later
  // tests in a deleted folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(here.has_value());
  // For a dot the join adds no prefix at all: the path is a.json, not ./a.json.
  EXPECT_EQ((*here->begin())->ProfilePath, "a.json");
}

TEST(LoadProfiles, DirectoryFailures) {
  const TempDir tmp;
  std::string dir = tmp.path();
  writeFile(dir + "/file", "{}");
  auto missing = vorn::LoadProfiles(dir + "/missing");
  ASSERT_FALSE(missing.has_value());
  // A failure of the directory itself has no "error loading" prefix, unlike that of a single
  // profile, and it is still recognised as not existing.
  EXPECT_EQ(missing.error().text, "open " + dir + "/missing: no such file or directory");
  EXPECT_TRUE(platform::isNotExist(missing.error()));

  // An empty path is not read as the current directory; it fails, and the message shows nothing
  // between "open" and the colon.
  auto empty = vorn::LoadProfiles("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text, "open : no such file or directory");

  auto file = vorn::LoadProfiles(dir + "/file");
  ASSERT_FALSE(file.has_value());
  // The ending alone is compared, which leaves open which system call reports that the path is not
  // a directory.
  EXPECT_TRUE(file.error().text.ends_with(": not a directory")) << file.error().text;
}

// Loads a directory holding one profile file per (file name, document).
platform::Result<vorn::Profiles> loadDir(
    std::initializer_list<std::pair<std::string, std::string>> files) {
  const TempDir tmp;
  std::string dir = tmp.path();
  for (const auto& [name, doc] : files) writeFile(dir + "/" + name, doc);
  // The files vanish right after this call, so a lookup that finds something later must be using
  // the records in memory.
  return vorn::LoadProfiles(dir);
}

TEST(Lookups, ByNameAndByPathFromTheLastLoad) {
  auto loaded = loadDir({
      {"a.json", R"({"Name":"editor","Paths":["/opt/ed"]})"},
      {"b.json", R"({"Name":"editor","Path":"/usr/bin/ed"})"},
      {"c.json", R"({"Path":"/opt/ed"})"},
      {"d.json", "{}"},
      {"e.json", R"({"Name":"empty","Path":"","Paths":[]})"},
      {"f.json", R"({"Name":"viewer","Path":"/v","Paths":null})"},
  });
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
  // The index follows the file order, a.json being 0 and f.json 5. The cast gives the signed type
  // that iterator arithmetic expects.
  const auto at = [&](std::size_t i) { return *(loaded->begin() + static_cast<long>(i)); };

  struct Case {
    std::string key;
    int byName;  // index in the list, -1 for none
    int byPath;
  };
  // The key ed finds c.json, index 2, whose name was derived from /opt/ed; b.json also has a path
  // ending in ed, but its explicit Name wins. For /opt/ed the records are tried in order and
  // a.json matches through Paths before c.json is reached.
  const Case cases[] = {
      {"editor", 0, -1},   // the first file of two with the same name
      {"Editor", -1, -1},  // no case folding
      {"ed", 2, -1},
      {".", 3, -1},        // neither Name nor Path
      {"", -1, 0},         // no loaded record has an empty Name; a.json leaves Path empty
      {"/opt/ed", -1, 0},  // an earlier match through Paths beats a later one through Path
      {"/usr/bin/ed", -1, 1},
      {"/v", -1, 5},
      {"viewer", 5, -1},
  };
  // The list the lookups are called on plays no part.
  const vorn::Profiles other;
  const vorn::Profiles& mine = *loaded;
  for (const auto& c : cases) {
    for (const vorn::Profiles* on : {&mine, &other}) {
      // Finding nothing is not an error: the result holds a value, and that value is a null
      // pointer. Both parts are therefore checked separately, here and for the path.
      auto byName = on->GetProfileByName(c.key);
      ASSERT_TRUE(byName.has_value());
      // This compares pointers, so the lookup must return the very record from the list and not an
      // equal copy.
      EXPECT_EQ(*byName, c.byName < 0 ? nullptr : at(static_cast<std::size_t>(c.byName)))
          << "name " << c.key;
      auto byPath = on->GetProfileByPath(c.key);
      ASSERT_TRUE(byPath.has_value());
      EXPECT_EQ(*byPath, c.byPath < 0 ? nullptr : at(static_cast<std::size_t>(c.byPath)))
          << "path " << c.key;
    }
  }
}

TEST(Lookups, CacheIsReplacedOnSuccessAndKeptOnFailure) {
  auto first = loadDir({{"a.json", R"({"Name":"alpha"})"}});
  ASSERT_TRUE(first.has_value());
  const vorn::Profiles none;
  EXPECT_NE(none.GetProfileByName("alpha").value(), nullptr);

  // A failed load leaves the cache alone.
  EXPECT_FALSE(loadDir({{"a.json", R"({"Name":"beta"})"}, {"b.json", ""}}).has_value());
  // The temporary TempDir lives until the end of the statement, so its folder exists during the
  // load and just the entry called missing is absent.
  EXPECT_FALSE(vorn::LoadProfiles(TempDir().path() + "/missing").has_value());
  auto stillAlpha = none.GetProfileByName("alpha");
  ASSERT_TRUE(stillAlpha.has_value());
  EXPECT_EQ(*stillAlpha, *first->begin());  // the very record the load returned
  EXPECT_EQ(none.GetProfileByName("beta").value(), nullptr);

  // An empty list replaces it too, and counts as loaded: nothing is found and nothing loaded.
  const TempDir emptyTmp;
  std::string emptyDir = emptyTmp.path();
  // A directory with a matching name is passed over, so the load succeeds with an empty list
  // although the folder is not empty.
  ASSERT_EQ(::mkdir((emptyDir + "/only.json").c_str(), 0755), 0);
  auto empty = vorn::LoadProfiles(emptyDir);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The folder is taken away before the lookups, so they cannot succeed by reading it again. The
  // destructor of emptyTmp tolerates that its folder is already gone.
  ASSERT_EQ(::rmdir((emptyDir + "/only.json").c_str()), 0);
  ASSERT_EQ(::rmdir(emptyDir.c_str()), 0);
  // The alpha record has no Path, so the empty key would still find it by path if the old list had
  // survived. Finding nothing for either key shows that it was replaced.
  for (const std::string& key : {std::string("alpha"), std::string("")}) {
    auto byName = none.GetProfileByName(key);
    ASSERT_TRUE(byName.has_value()) << byName.error().text;
    EXPECT_EQ(*byName, nullptr);
    auto byPath = none.GetProfileByPath(key);
    ASSERT_TRUE(byPath.has_value());
    EXPECT_EQ(*byPath, nullptr);
  }
}

// In a process that has loaded nothing, the lookups load the built-in directory, and keep
// trying while that fails. The death-test child is a fresh run of this binary (so its cache is
// empty) in a mount namespace of its own, where /var/lib is a private tmpfs.
void lookupsInAFreshProcess() {
  // Leaves at once, without running destructors or exit handlers. The exit code tells the step
  // that failed: 10 to 12 for the mounts, 20 to 22 for the first lookup, 30 for the setup, 40 and
  // 41 for the load, 50 and 51 for the cached lookup.
  auto fail = [](int code) { std::_Exit(code); };
  if (::unshare(CLONE_NEWNS) != 0) fail(10);
  // Must come before the tmpfs mount: where the root is a shared mount, the new one would
  // otherwise spread out of this namespace and cover the real /var/lib.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(11);
  if (::mount("tmpfs", "/var/lib", "tmpfs", 0, nullptr) != 0) fail(12);

  const vorn::Profiles none;
  // The fresh tmpfs is empty, so the built-in directory cannot exist. The lookup passes the load
  // error on unchanged instead of answering with a null pointer.
  auto missing = none.GetProfileByName("app");
  if (missing.has_value()) fail(20);
  if (missing.error().text != "open /var/lib/vorn/cells.d: no such file or directory") fail(21);
  if (!platform::isNotExist(missing.error())) fail(22);

  if (::mkdir("/var/lib/vorn", 0755) != 0 || ::mkdir("/var/lib/vorn/cells.d", 0755) != 0) fail(30);
  writeFile("/var/lib/vorn/cells.d/app.json", R"({"Name":"app","Path":"/usr/bin/app"})");
  // The same object that failed a moment ago now succeeds, so a failed load is not remembered as
  // an empty list.
  auto found = none.GetProfileByPath("/usr/bin/app");
  if (!found.has_value() || *found == nullptr) fail(40);
  if ((*found)->ProfilePath != "/var/lib/vorn/cells.d/app.json") fail(41);

  // Loaded once: the directory is not read again.
  if (::unlink("/var/lib/vorn/cells.d/app.json") != 0) fail(50);
  // The file is gone, so a second load could not find app. The lookup by name must give the same
  // pointer that the lookup by path gave, which shows that both use one list.
  auto again = none.GetProfileByName("app");
  if (!again.has_value() || *again != *found) fail(51);
  std::_Exit(0);
}

TEST(Lookups, BuiltInDirectoryWhenNothingIsLoaded) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root for a private mount namespace";
  // The threadsafe style starts the binary anew for the child. A plain fork would copy the list
  // that earlier tests in this process have loaded, and the first lookup would then not touch the
  // directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lookupsInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
