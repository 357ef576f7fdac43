/*
 * Feeds small JSON documents and permission layouts in temporary folders to vorn::LoadConfig, then
 * compares the decoded record or the exact error text. A successful load is judged against a fresh
 * default record to which the case applies its own changes, so a field that moved by accident
 * shows up too. Failures are judged by text, by errnum and by platform::isNotExist, which
 * separates an absent file from a broken one. The tests that change owners or switch user need
 * root and stop early without it.
 */
#include "vorn/config.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/child.hpp"

namespace {

using test_support::TempDir;
using test_support::writeFile;

// The expected default list, in order: comparing vectors also compares positions, so a reordered
// default fails as well.
const std::vector<std::string> sixNames{"USER", "USERNAME", "LOGNAME", "LANG", "LANGUAGE", "_"};

TEST(Config, Defaults) {
  vorn::Config c = vorn::NewDefaultConfig();
  EXPECT_EQ(c.ProfileDir, "/var/lib/vorn/cells.d");
  EXPECT_EQ(c.ShellPath, "/bin/bash");
  EXPECT_EQ(c.PrefixPath, "/usr/local");
  EXPECT_EQ(c.SandboxPath, "/srv/vorn");
  EXPECT_EQ(c.BridgeMACAddr, "6A:A8:2E:56:E8:9C");
  EXPECT_EQ(c.DivertSuffix, "unsafe");
  EXPECT_EQ(c.NMIgnoreFile, "/etc/NetworkManager/conf.d/vorn.conf");
  EXPECT_FALSE(c.UseFullDev);
  EXPECT_FALSE(c.AllowRootShell);
  EXPECT_FALSE(c.LogXpra);
  EXPECT_EQ(c.EnvironmentVars, sixNames);

  // Each record has its own list: changing one, or decoding into one, touches no other.
  vorn::Config other = vorn::NewDefaultConfig();
  // c now holds seven names and other still six. Clearing other afterwards must leave those seven,
  // so the sharing is tried in both directions.
  c.EnvironmentVars.push_back("EXTRA");
  EXPECT_EQ(other.EnvironmentVars, sixNames);
  other.EnvironmentVars.clear();
  EXPECT_EQ(c.EnvironmentVars.size(), 7u);
  const TempDir tmp;
  std::string dir = tmp.path();
  writeFile(dir + "/vorn.conf", R"({"environment_vars":["PATH"]})");
  // This load replaces the list with the single name PATH. If the decoder wrote into a shared
  // default, the next NewDefaultConfig would show one name instead of six.
  ASSERT_TRUE(vorn::LoadConfig(dir + "/vorn.conf").has_value());
  EXPECT_EQ(vorn::NewDefaultConfig().EnvironmentVars, sixNames);

  // The count and the two ends pin the table loosely: an added or dropped entry changes 11, and a
  // new entry at either end changes the first or last key.
  EXPECT_EQ(vorn::configDescriptions.size(), 11u);
  EXPECT_EQ(vorn::configDescriptions.front().first, "profile_dir");
  EXPECT_EQ(vorn::configDescriptions.back().first, "environment_vars");
}

TEST(Config, DecodesOverTheDefaults) {
  struct Case {
    std::string doc;
    std::function<void(vorn::Config&)> change;
  };
  // Key matching ignores case but not punctuation: PROFILE_DIR sets the field, while ProfileDir
  // and profile-dir are unknown keys and are skipped. A null leaves text and flags at their
  // defaults but empties the list. Of two equal keys the later wins, so /a then /b gives /b. The
  // bytes C5 BF are the long s, which folds to s; that literal is split because the following e
  // would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"{}", [](vorn::Config&) {}},
      {"null", [](vorn::Config&) {}},
      {R"({"environment_vars":[]})", [](vorn::Config& c) { c.EnvironmentVars.clear(); }},
      {R"({"environment_vars":["PATH"]})", [](vorn::Config& c) { c.EnvironmentVars = {"PATH"}; }},
      {R"({"environment_vars":null})", [](vorn::Config& c) { c.EnvironmentVars.clear(); }},
      {R"({"environment_vars":[null,"A"]})",
       [](vorn::Config& c) {
         // A null inside the list becomes an empty text and keeps its place, so two elements come
         // out, not one.
         c.EnvironmentVars = {"", "A"};
       }},
      {R"({"profile_dir":""})", [](vorn::Config& c) { c.ProfileDir = ""; }},
      {R"({"ProfileDir":"/x","profiledir":"/x","profile-dir":"/x"})", [](vorn::Config&) {}},
      {R"({"PROFILE_DIR":"/x"})", [](vorn::Config& c) { c.ProfileDir = "/x"; }},
      {R"({"Profile_Dir":"/x"})", [](vorn::Config& c) { c.ProfileDir = "/x"; }},
      {"{\"u\xC5\xBF"
       "e_full_dev\":true}",
       [](vorn::Config& c) { c.UseFullDev = true; }},
      {R"({"profile_dir":null,"use_full_dev":null,"shell_path":null})", [](vorn::Config&) {}},
      {R"({"profile_dir":"/a","other":{"x":[1]},"profile_dir":"/b"})",
       [](vorn::Config& c) { c.ProfileDir = "/b"; }},
      {R"({"profile_dir":"/p","shell_path":"/s","prefix_path":"/pre","sandbox_path":"/sb",
           "bridge_mac":"not a mac","divert_suffix":"","nm_ignore_file":"/nm",
           "use_full_dev":true,"allow_root_shell":true,"log_xpra":true,
           "environment_vars":["A","B"]})",
       [](vorn::Config& c) {
         // The values are given by position, so they must follow the field order of Config; a
         // field inserted in the middle shifts the ones after it. The text "not a mac" is taken as
         // it stands, which shows that loading does not check the address format.
         c = vorn::Config{"/p",  "/s", "/pre", "/sb", "not a mac", "",
                          "/nm", true, true,   true,  {"A", "B"}};
       }},
  };
  const TempDir tmp;
  std::string dir = tmp.path();
  for (const auto& c : cases) {
    // The same path is used for each case. writeFile truncates it first, so a short document
    // leaves no tail of a longer one.
    writeFile(dir + "/vorn.conf", c.doc);
    vorn::Config want = vorn::NewDefaultConfig();
    c.change(want);
    auto got = vorn::LoadConfig(dir + "/vorn.conf");
    // The streamed message is evaluated on failure only, so error() is not called on a result that
    // holds a value. Stopping here also keeps the dereference below from touching an empty result.
    ASSERT_TRUE(got.has_value()) << c.doc << ": " << got.error().text;
    EXPECT_EQ(*got, want) << c.doc;
  }
}

TEST(Config, DecodingFailures) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // The messages name the C++ field, not the JSON key: a 5 under profile_dir is reported for
  // Config.ProfileDir. A valid shell_path after it does not rescue the load. An empty file is an
  // error, although {} and null both give the defaults.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"profile_dir":"/x")", "unexpected end of JSON input"},
      {R"({"profile_dir":5,"shell_path":"/bin/sh"})",
       "cannot decode number 5 into Config.ProfileDir (text)"},
      {R"({"use_full_dev":"true"})", "cannot decode string into Config.UseFullDev (flag)"},
      {R"({"environment_vars":"PATH"})",
       "cannot decode string into Config.EnvironmentVars (list of text)"},
      {R"({"environment_vars":["A",{}]})",
       "cannot decode object into an element of Config.EnvironmentVars (text)"},
      {"[]", "cannot decode array into Config"},
      {R"("text")", "cannot decode string into Config"},
  };
  const TempDir tmp;
  std::string dir = tmp.path();
  for (const auto& c : cases) {
    writeFile(dir + "/vorn.conf", c.doc);
    auto got = vorn::LoadConfig(dir + "/vorn.conf");
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error().text, c.error);
    EXPECT_FALSE(platform::isNotExist(got.error()));
  }

  // A syntax error after a bad value is what is reported.
  writeFile(dir + "/vorn.conf", R"({"profile_dir":5,})");
  // The document has two faults, the number 5 and the trailing comma. The check requires the
  // absence of "cannot decode" and leaves the wording of the syntax error open.
  auto syntax = vorn::LoadConfig(dir + "/vorn.conf");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().text.find("cannot decode"), std::string::npos) << syntax.error().text;
}

TEST(Config, PermissionsOfTheFileAndItsDirectory) {
  ASSERT_EQ(::geteuid(), 0u) << "the permission tests need root to set owners and groups";
  struct Case {
    mode_t dirMode;
    gid_t dirGroup;
    mode_t fileMode;
    uid_t fileOwner;
    gid_t fileGroup;
    std::string failing;  // "dir", "file" or "" for a pass
    std::string cause;
  };
  // The directory is judged before the file: with 01777 and 0666 both would fail, and the
  // directory is the one reported. Write permission for others comes first, and the sticky bit
  // does not excuse it. Group write counts when the group is not 0: 0664 passes with group 0 and
  // fails with 1234, while 0600 with 1234 passes because the group cannot write.
  const Case cases[] = {
      {0755, 0, 0644, 0, 0, "", ""},
      {0755, 0, 0644, 1000, 1000, "", ""},
      {0755, 0, 0666, 0, 0, "file", "writable by everyone!"},
      {0755, 0, 0602, 0, 0, "file", "writable by everyone!"},
      {0755, 0, 0664, 0, 0, "", ""},
      {0755, 0, 0664, 0, 1234, "file", "writable by someone else than root!"},
      {0755, 0, 0600, 0, 1234, "", ""},
      {0755, 0, 04755, 0, 0, "", ""},
      {01777, 0, 0666, 0, 0, "dir", "writable by everyone!"},
      {0777, 0, 0644, 0, 0, "dir", "writable by everyone!"},
      {0775, 1234, 0666, 0, 0, "dir", "writable by someone else than root!"},
      {0775, 0, 0644, 0, 0, "", ""},
      {0700, 1234, 0644, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    const TempDir tmp;
    std::string dir = tmp.path() + "/etc";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string file = dir + "/vorn.conf";
    writeFile(file, R"({"profile_dir":"/p"})");
    // Owner first, mode second: on Linux a chown may clear the setuid bit, which would turn the
    // 04755 case into a plain 0755. The chmod calls also make the modes independent of the umask.
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chown(dir.c_str(), 0, c.dirGroup), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);

    auto got = vorn::LoadConfig(file);
    if (c.failing.empty()) {
      // std::oct prints the modes as they are written in the table, for example 664 instead of
      // 436.
      ASSERT_TRUE(got.has_value())
          << std::oct << c.dirMode << " " << c.fileMode << ": " << got.error().text;
      EXPECT_EQ(got->ProfileDir, "/p");
    } else {
      ASSERT_FALSE(got.has_value()) << std::oct << c.dirMode << " " << c.fileMode;
      std::string named = c.failing == "dir" ? dir : file;
      EXPECT_EQ(got.error().text, "file (" + named + ") is " + c.cause);
      EXPECT_FALSE(platform::isNotExist(got.error()));
    }
  }
}

TEST(Config, MissingAndUnusualPaths) {
  const TempDir tmp;
  std::string dir = tmp.path();
  const TempDir openDir(01777);
  std::string open = openDir.path();
  writeFile(dir + "/plain", "{}");
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/conf.d").c_str(), 0755), 0);

  // No file: the status failure unchanged, also where the directory would fail the check.
  for (const std::string& path : {dir + "/missing", open + "/missing", dir + "/dangling"}) {
    // The dangling link counts as missing because stat follows it, and the message names the link
    // rather than its target. The text carries no "file (...) is" wrapping, and errnum keeps
    // ENOENT for callers that treat absence as normal.
    auto got = vorn::LoadConfig(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().text, "stat " + path + ": no such file or directory");
    EXPECT_EQ(got.error().errnum, ENOENT);
    EXPECT_TRUE(platform::isNotExist(got.error()));
  }

  // A regular file where the directory should be: its bits pass, the file's status does not.
  std::string under = dir + "/plain/vorn.conf";
  auto notDir = vorn::LoadConfig(under);
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().text, "file (" + under + ") is stat " + under + ": not a directory");
  EXPECT_FALSE(platform::isNotExist(notDir.error()));
  // With 0666 on the parent the same path gives a different error: the parent is now rejected, and
  // named, before the failing status of the file below it is reported.
  ASSERT_EQ(::chmod((dir + "/plain").c_str(), 0666), 0);
  auto badParent = vorn::LoadConfig(under);
  ASSERT_FALSE(badParent.has_value());
  EXPECT_EQ(badParent.error().text, "file (" + dir + "/plain) is writable by everyone!");

  // A named pipe with passing bits is refused instead of waited on.
  std::string fifo = dir + "/fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::alarm(20);
  // Opening a pipe for reading can block until a writer appears. The alarm set before this call
  // would then end the process by SIGALRM, and the call after it cancels the alarm.
  auto pipe = vorn::LoadConfig(fifo);
  ::alarm(0);
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text, "open " + fifo + ": not a regular file");

  // A directory with mode 0755 passes the permission check and gets as far as the read, so the
  // message starts with "read" and not with "open".
  auto isDir = vorn::LoadConfig(dir + "/conf.d");
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().text, "read " + dir + "/conf.d: is a directory");
  EXPECT_FALSE(platform::isNotExist(isDir.error()));
}

TEST(Config, LinkIsJudgedByTargetBitsAndTheLinksDirectory) {
  const TempDir targetsDir(0777);  // never examined: only the link's directory is
  std::string targets = targetsDir.path();
  writeFile(targets + "/good", R"({"shell_path":"/bin/sh"})", 0644);
  writeFile(targets + "/open", "{}", 0666);
  const TempDir tmp;
  std::string dir = tmp.path();
  ASSERT_EQ(::symlink((targets + "/good").c_str(), (dir + "/good.conf").c_str()), 0);
  ASSERT_EQ(::symlink((targets + "/open").c_str(), (dir + "/open.conf").c_str()), 0);

  auto good = vorn::LoadConfig(dir + "/good.conf");
  ASSERT_TRUE(good.has_value()) << good.error().text;
  EXPECT_EQ(good->ShellPath, "/bin/sh");

  // The bits come from the target, 0666 here, but the message names the link, which is the path
  // the caller gave.
  auto open = vorn::LoadConfig(dir + "/open.conf");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().text, "file (" + dir + "/open.conf) is writable by everyone!");

  // The directory examined comes from the cleaned text: for "sub/../vorn.conf" it is not sub.
  std::string sub = dir + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
  // The umask usually strips write bits from a mkdir, so the mode is set again to make sub a
  // folder that would fail the check.
  ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
  writeFile(dir + "/vorn.conf", "{}");
  EXPECT_TRUE(vorn::LoadConfig(sub + "/../vorn.conf").has_value());
}

// Runs LoadConfig as an unprivileged user and hands back its error text.
std::string loadAsNobody(const std::string& path) {
  // The result comes back as one text, so errnum is appended to the message to be compared along
  // with it.
  return test_support::runAsNobody([&path] {
    auto got = vorn::LoadConfig(path);
    return got ? std::string("loaded")
               : got.error().text + " errnum=" + std::to_string(got.error().errnum);
  });
}

TEST(Config, RootOnlyFilePassesTheCheckButCannotBeReadByOthers) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to switch to an unprivileged user";
  const TempDir tmp(0755);
  std::string dir = tmp.path();
  std::string file = dir + "/vorn.conf";
  writeFile(file, "{}", 0600);
  EXPECT_TRUE(vorn::LoadConfig(file).has_value());  // root reads it
  // The folder is 0755, so the other user reaches the file and its status; the open is what fails.
  // That error is passed on with EACCES in errnum.
  EXPECT_EQ(loadAsNobody(file),
            "open " + file + ": permission denied errnum=" + std::to_string(EACCES));

  // A status that fails for another reason than a missing file is the check's to word.
  const TempDir closedDir(0700);
  // Mode 0700 denies the other user the search of the folder, so even the status of the file
  // fails. This error is wrapped by the permission check, which keeps the text and leaves errnum
  // at 0.
  std::string closed = closedDir.path();
  std::string hidden = closed + "/vorn.conf";
  writeFile(hidden, "{}");
  EXPECT_EQ(loadAsNobody(hidden),
            "file (" + hidden + ") is stat " + hidden + ": permission denied errnum=0");
}

}  // namespace
