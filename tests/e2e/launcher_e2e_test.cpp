// The real brenlow binary, run against its fixed paths in a private mount namespace.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace brenlow::e2e {
namespace {

const std::string notEnough = "E brenlow: Not enough arguments.\n";
const std::string missingVar = "E Error: missing required 'INIT_PROFILE' argument\n";
// An information line, not a failure: the run goes on after it, so with no configuration file it
// stands before whatever else reaches standard error.
const std::string noConfig =
    "I Configuration file (/etc/vorn/vorn.conf) is missing, using defaults.\n";

// What the test application prints about itself before it does anything it is told.
std::string shows(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Mirrors appMain in app.cpp line for line: the count, the arguments by index, then the
  // environment in order. A change to either output must be made in both.
  std::string s = "argc=" + std::to_string(argv.size()) + "\n";
  for (std::size_t i = 0; i < argv.size(); ++i)
    s += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  for (const std::string& e : env) s += "env=" + e + "\n";
  return s;
}

// Both traps would print a different message, so an exact match on standard error shows which
// check ran first. The lone -w shows that a switch without a program still counts as too few.
TEST_F(Launcher, ArgumentsAreCheckedBeforeAnythingElse) {
  // Neither the missing profile variable nor the broken configuration may show.
  config("");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-w"}}) {
    const Outcome o = run({.args = args, .env = {}});
    EXPECT_TRUE(o.exited(1)) << o;
    EXPECT_EQ(o.err, notEnough);
    EXPECT_EQ(o.out, "");
  }
}

// An empty vorn.conf fails to parse, so seeing the variable's message alone shows that the file
// had not been reached yet.
TEST_F(Launcher, ProfileVariableIsRequiredBeforeTheConfigurationIsRead) {
  config("");
  const std::vector<std::string> envs[] = {
      {},
      {"INIT_PROFILE="},
      {"OTHER=1", "INIT_PROFILE=", "INIT_PROFILE=app"},  // only the first entry counts
  };
  for (const auto& env : envs) {
    const Outcome o = run({.args = {"-w", appBin}, .env = env});
    EXPECT_TRUE(o.exited(1)) << o;
    EXPECT_EQ(o.err, missingVar);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Launcher, MissingConfigurationFileMeansDefaults) {
  profile("app.json", R"({"Name": "app"})");
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"no /etc/vorn", [this] { hideEtc("vorn"); }},
      // The permission checks only run for a file that exists.
      {"world-writable /etc/vorn", [this] { etcDir("vorn", 0777); }},
  };
  for (const Case& c : cases) {
    resetEtc();
    c.arrange();
    // -b ends with status 0 without needing a policy, so a profile with just a name is enough to
    // show that the run got past the configuration.
    const Outcome o = run({.args = {"-b", appBin}});
    EXPECT_TRUE(o.exited(0)) << c.what << "\n" << o;
    EXPECT_EQ(o.err, noConfig) << c.what;
    EXPECT_EQ(o.out, "Loading blacklist filter.\n") << c.what;
  }
}

// The profile is valid, so the configuration is the one thing that can fail. Trying -x as well
// shows that the switch is not judged before the configuration has been read.
TEST_F(Launcher, UnusableConfigurationEndsTheRunWhateverTheSwitch) {
  profile("app.json", R"({"Name": "app"})");
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {[this] { config(""); }, "/etc/vorn/vorn.conf: unexpected end of JSON input"},
      {[this] { etcFile("vorn/vorn.conf", "{}", 0666); },
       "file (/etc/vorn/vorn.conf) is writable by everyone!"},
      {[this] {
         // The file is valid and has a proper mode; the folder alone is refused. etcDir keeps an
         // existing folder's contents and just changes its mode, so vorn.conf stays.
         config("{}");
         etcDir("vorn", 0777);
       },
       "/etc/vorn/vorn.conf: file (/etc/vorn) is writable by everyone!"},
      {[this] { etcDir("vorn/vorn.conf", 0755); }, "read /etc/vorn/vorn.conf: is a directory"},
      {[this] {
         // The folder has to go before a plain file can take its name. The launcher's stat of
         // vorn.conf then fails because its parent is no directory.
         removeEtc("vorn");
         etcFile("vorn", "");
       },
       "file (/etc/vorn/vorn.conf) is stat /etc/vorn/vorn.conf: not a directory"},
  };
  for (const Case& c : cases) {
    resetEtc();
    c.arrange();
    for (const char* sw : {"-w", "-b", "-x"}) {
      const Outcome o = run({.args = {sw, appBin}});
      EXPECT_TRUE(o.exited(1)) << c.message << " " << sw << "\n" << o;
      EXPECT_EQ(o.err, "E Could not load configuration: " + c.message + "\n") << sw;
      EXPECT_EQ(o.out, "") << c.message << " " << sw;
    }
  }
}

// Each case names one profile and one reason it cannot be loaded. The switches include the unknown
// -bad, so its complaint would show if the switch were checked first.
TEST_F(Launcher, ProfileFailuresComeBeforeTheSwitch) {
  struct Case {
    std::string config;  // empty: no configuration file
    std::string profileFile, profileJson;
    std::string pname;
    std::string err;
  };
  const Case cases[] = {
      {"", "app.json", R"({"Name": "app"})", "nope",
       noConfig + "E Could not load profile nope: no profile named 'nope'\n"},
      // Names match exactly.
      {"{}", "app.json", R"({"Name": "app"})", "App",
       "E Could not load profile App: no profile named 'App'\n"},
      {R"({"profile_dir": "/nonexistent/cells"})", "app.json", R"({"Name": "app"})", "app",
       "E Could not load profile app: open /nonexistent/cells: no such file or directory\n"},
      {"", "", "", "app",
       noConfig + "E Could not load profile app: open /var/lib/vorn/cells.d: no such file or "
                  "directory\n"},
      {"{}", "e.json", "", "app",
       "E Could not load profile app: error loading 'e.json': unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    resetEtc();
    // An empty string here means no file, unlike config("") in other tests, which writes a file of
    // no bytes.
    if (!c.config.empty()) config(c.config);
    // Deletes the previous case's profile; profile() makes the folder again, and the case without
    // a profile file leaves it missing on purpose.
    removeLib("vorn/cells.d");
    if (!c.profileFile.empty()) profile(c.profileFile, c.profileJson);
    for (const char* sw : {"-w", "-b", "-bad"}) {
      const Outcome o = run({.args = {sw, appBin}, .env = {"INIT_PROFILE=" + c.pname}});
      EXPECT_TRUE(o.exited(1)) << sw << "\n" << o;
      EXPECT_EQ(o.err, c.err) << sw;
      EXPECT_EQ(o.out, "") << sw;
    }
  }
}

TEST_F(Launcher, BadSwitchAfterTheProfileLoaded) {
  config("{}");
  // A working policy, so that a switch wrongly taken for -w would start the application and end
  // with status 0 from --exit=0, not 1.
  appProfile(policy(""));
  // Near misses of -w and -b: other case, added spaces, doubled dash, both letters at once, and
  // the empty string. The match is exact, so each is refused.
  for (const char* sw : {"-W", "-w ", " -w", "-", "", "-wb", "w", "--w", "-B", "-b "}) {
    const Outcome o = run({.args = {sw, appBin, "--exit=0"}});
    EXPECT_TRUE(o.exited(1)) << "switch '" << sw << "'\n" << o;
    EXPECT_EQ(o.out, "Bad switch.\n") << "switch '" << sw << "'";
    EXPECT_EQ(o.err, "") << "switch '" << sw << "'";
  }
  // After the line that the defaults are used, when there is no configuration file.
  removeEtc("vorn/vorn.conf");
  const Outcome o = run({.args = {"-x", appBin}});
  EXPECT_TRUE(o.exited(1)) << o;
  EXPECT_EQ(o.out, "Bad switch.\n");
  EXPECT_EQ(o.err, noConfig);
}

TEST_F(Launcher, BlacklistSwitchLoadsNoFilterAndStartsNothing) {
  config("{}");
  // Neither policy exists: nothing may try to read them.
  profile("app.json", R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": "/none/white",
                          "Seccomp_Blacklist": "/none/black"}})");
  // Were the application started, the status would be 7 and its argc line would be on standard
  // output.
  const Outcome o = run({.args = {"-b", appBin, "--exit=7"}});
  EXPECT_TRUE(o.exited(0)) << o;
  EXPECT_EQ(o.out, "Loading blacklist filter.\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(Launcher, WhitelistFailures) {
  config("{}");
  const std::string missing = root_ + "/files/missing.policy";
  const std::string badLine = file("bad.policy", "read: 1\n# note\nfoo: 1\n");
  const std::string twice = file("twice.policy", "read: 1\nwrite: 1\nread: return 1\n");
  // Far more than the kernel's 65535 instructions: each alternative takes seven.
  std::string huge = "read: arg0 == 0";
  for (int i = 1; i < 10000; ++i) huge += " || arg0 == " + std::to_string(i);
  const std::string tooBig = file("big.policy", huge + "\n");
  // Comes to 70008, above the limit of 65535. It depends on how the launcher turns a rule into
  // instructions, so a change there changes this sum.
  const int hugeLength = 4 + 2 + 10000 * 7 + 1 + 1;
  struct Case {
    std::string profile;
    std::string err;
  };
  // A missing whitelist and an empty one give the same message. The others fail while the policy
  // is read or compiled, save the last, which is refused for its length under a different prefix.
  const Case cases[] = {
      {R"({"Name": "app"})", "E No seccomp policy file.\n"},
      {R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ""}})", "E No seccomp policy file.\n"},
      {R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ")" + missing + R"("}})",
       "E Seccomp filter compile failed: open " + missing + ": no such file or directory\n"},
      {R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ")" + badLine + R"("}})",
       "E Seccomp filter compile failed: line 3: unknown syscall: foo\n"},
      {R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ")" + twice + R"("}})",
       "E Seccomp filter compile failed: lines 1,3: multiple policies for read\n"},
      {R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ")" + tooBig + R"("}})",
       "E Error (seccomp): filter program too big: " + std::to_string(hugeLength) +
           " bpf instructions (limit = 65535)\n"},
  };
  for (const Case& c : cases) {
    profile("app.json", c.profile);
    const Outcome o = run({.args = {"-w", appBin}});
    EXPECT_TRUE(o.exited(1)) << c.profile << "\n" << o;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

// Files that would hang the launcher, run it out of memory or name another file than the one
// written each fail their own step, with status 1 and nothing started.
TEST_F(Launcher, HostileFilesFailTheirStep) {
  const std::string sparse = file("sparse.policy", "");
  // Sets the length to 1 TiB (2 to the 40th bytes) without storing any data, so the file is huge
  // to a reader and costs the tmpfs nearly nothing.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 40), 0);
  // No process opens the writing end, so a plain blocking open for reading would wait until run's
  // 30-second deadline.
  const std::string fifo = root_ + "/files/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string real = policy("");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string err;
  };
  const Case cases[] = {
      {"a configuration larger than memory",
       [this] {
         config("{}");
         ASSERT_EQ(::truncate((root_ + "/etc/upper/vorn/vorn.conf").c_str(), off_t{1} << 40), 0);
       },
       "E Could not load configuration: read /etc/vorn/vorn.conf: cannot allocate memory\n"},
      {"a profile larger than memory",
       [this] {
         appProfile(policy(""));
         const std::string path = root_ + "/lib/upper/vorn/cells.d/app.json";
         ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
       },
       "E Could not load profile app: error loading 'app.json': read "
       "/var/lib/vorn/cells.d/app.json: cannot allocate memory\n"},
      {"a policy larger than memory", [&] { appProfile(sparse); },
       "E Seccomp filter compile failed: read " + sparse + ": cannot allocate memory\n"},
      {"a policy that is a named pipe", [&] { appProfile(fifo); },
       "E Seccomp filter compile failed: open " + fifo + ": not a regular file\n"},
      {"a policy that is a device", [&] { appProfile("/dev/zero"); },
       "E Seccomp filter compile failed: open /dev/zero: not a regular file\n"},
      // Cut at the NUL, the path would name the working policy and the program would run.
      {"a policy path holding a NUL", [&] { appProfile(real + "\\u0000.strict"); },
       "E Seccomp filter compile failed: open " + real + "\\x00.strict: invalid argument\n"},
      {"a profile folder holding a NUL",
       [this] {
         config(R"({"profile_dir": "/var/lib/vorn/cells.d\u0000.x"})");
         appProfile(policy(""));
       },
       "E Could not load profile app: open /var/lib/vorn/cells.d\\x00.x: invalid argument\n"},
  };
  for (const Case& c : cases) {
    resetEtc();
    // Every case starts from a valid configuration and no profiles, and arrange then adds or
    // overwrites; otherwise the first case's huge file would fail the later ones too.
    config("{}");
    removeLib("vorn/cells.d");
    c.arrange();
    const Outcome o = run({.args = {"-w", appBin, "--exit=0"}});
    EXPECT_TRUE(o.exited(1)) << c.what << "\n" << o;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
  }
}

TEST_F(Launcher, FilterDecidesTheLaunchersOwnExecve) {
  config("{}");
  struct Case {
    std::string execveRule;
    std::string err;
  };
  // The number after return becomes execve's errno: 1 is EPERM, 13 EACCES, 8 ENOEXEC. In the third
  // rule arg0 is the address of the path, which is not null, so the condition fails and 8 is
  // returned.
  const Case refused[] = {
      {"execve: return 1", "E Error (exec): operation not permitted\n"},
      {"execve: return 13", "E Error (exec): permission denied\n"},
      {"execve: arg0 == 0; return 8", "E Error (exec): exec format error\n"},
  };
  for (const Case& c : refused) {
    appProfile(policy("", c.execveRule));
    const Outcome o = run({.args = {"-w", appBin}});
    EXPECT_TRUE(o.exited(1)) << c.execveRule << "\n" << o;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // No rule for execve: the kill action ends the launcher before the application exists.
  appProfile(policy("", ""));
  const Outcome o = run({.args = {"-w", appBin}});
  EXPECT_TRUE(o.killedBy(SIGSYS)) << o;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
}

TEST_F(Launcher, MissingProgramIsReportedUnderTheFilter) {
  config("{}");
  appProfile(policy(""));
  // PATH is set to the application's own folder, so a launcher that searched it would find appName
  // and start it.
  const std::string appDir = appBin.substr(0, appBin.rfind('/'));
  const std::string appName = appBin.substr(appBin.rfind('/') + 1);
  struct Case {
    std::string cmd;
    std::string cwd;
  };
  const Case cases[] = {
      {"/nonexistent/program", "/"},
      {"", "/"},
      // No search of PATH: a bare name is looked for in the current directory only.
      {appName, "/"},
  };
  for (const Case& c : cases) {
    const Outcome o =
        run({.args = {"-w", c.cmd}, .env = {"INIT_PROFILE=app", "PATH=" + appDir}, .cwd = c.cwd});
    EXPECT_TRUE(o.exited(1)) << "'" << c.cmd << "'\n" << o;
    EXPECT_EQ(o.err, "E Error (exec): no such file or directory\n") << "'" << c.cmd << "'";
    EXPECT_EQ(o.out, "");
  }
  // The line is written through the filter: without write allowed, writing it kills.
  appProfile(file("nowrite.policy", "execve: 1\nexit_group: 1\n"));
  const Outcome o = run({.args = {"-w", "/nonexistent/program"}});
  EXPECT_TRUE(o.killedBy(SIGSYS)) << o;
  EXPECT_EQ(o.err, "");
}

TEST_F(Launcher, ApplicationRunsUnderTheFilterWithItsArgumentsAndEnvironment) {
  config("{}");
  appProfile(
      policy("getuid: 1\n"
             "getgid: return 7\n"
             "dup2: arg1 == 100; return 9\n"));
  // Were the second INIT_PROFILE used, the run would fail on its missing policy file.
  profile("other.json", R"({"Name": "other", "Seccomp": {"Seccomp_Whitelist": "/nonexistent"}})");
  // Call 33 is dup2: with 100 as its second argument the condition holds and the new descriptor
  // 100 is the result; with 101 the rule answers 9. --exit=42 comes last, since the application
  // stops there.
  const std::vector<std::string> args = {
      "one",      "", "two words", "--sys=102", "--sys=104", "--sys=33,1,100", "--sys=33,1,101",
      "--exit=42"};
  std::vector<std::string> cmdArgs = {appBin};
  cmdArgs.insert(cmdArgs.end(), args.begin(), args.end());
  std::vector<std::string> runArgs = {"-w"};
  runArgs.insert(runArgs.end(), cmdArgs.begin(), cmdArgs.end());

  const Outcome o = run({.args = runArgs,
                         .env = {"A=1", "", "INIT_PROFILE=app", "B=", "A=2", "INIT_PROFILE=other",
                                 "NOEQ", "NOEQ", "=x", "=y", "C=a=b"}});
  EXPECT_TRUE(o.exited(42)) << o;
  EXPECT_EQ(o.err, "");
  // Of entries with the same name the first is kept, so A=2, INIT_PROFILE=other and =y go, the
  // last because =x already has the empty name. The empty entry is dropped. Entries without an
  // equals sign are not compared, so NOEQ stays twice.
  EXPECT_EQ(o.out,
            shows(cmdArgs, {"A=1", "INIT_PROFILE=app", "B=", "NOEQ", "NOEQ", "=x", "C=a=b"}) +
                "sys 102 = 0\n"            // allowed: runs (the tests run as root)
                "sys 104 = -1 errno 7\n"   // the rule's error number
                "sys 33 = 100\n"           // condition holds: runs
                "sys 33 = -1 errno 9\n");  // condition fails: the rule's number
}

TEST_F(Launcher, UnnamedSystemCallKillsTheApplication) {
  config("{}");
  appProfile(policy("getuid: 1\n"));
  const Outcome o = run({.args = {"-w", appBin, "--sys=102", "--sys=39", "--sys=102"}});
  EXPECT_TRUE(o.killedBy(SIGSYS)) << o;
  // The application writes each line with its own call and no buffer, so the first result is
  // already out when call 39 kills it. The second 102 is never reached.
  EXPECT_EQ(o.out, shows({appBin, "--sys=102", "--sys=39", "--sys=102"}, {"INIT_PROFILE=app"}) +
                       "sys 102 = 0\n");
}

TEST_F(Launcher, ShortestCallAndPathsRelativeToTheCurrentDirectory) {
  config("{}");
  appProfile(policy(""));
  Outcome o = run({.args = {"-w", appBin}});
  EXPECT_TRUE(o.exited(0)) << o;
  EXPECT_EQ(o.out, shows({appBin}, {"INIT_PROFILE=app"}));

  // Both the program and the whitelist are taken relative to the working directory.
  const std::string dir = root_ + "/files";
  // The link gives the program a bare name inside the working directory; argv[0] then shows as
  // app, the name given, not the target's path.
  ASSERT_EQ(::symlink(appBin.c_str(), (dir + "/app").c_str()), 0);
  const std::string rel = policy("");
  // Keeps just the file name, for example policy12, which resolves only if the launcher's working
  // directory is dir.
  appProfile(rel.substr(rel.rfind('/') + 1));
  o = run({.args = {"-w", "app", "x"}, .cwd = dir});
  EXPECT_TRUE(o.exited(0)) << o;
  EXPECT_EQ(o.out, shows({"app", "x"}, {"INIT_PROFILE=app"}));
}

TEST_F(Launcher, ApplicationStartsWithTheSignalStateTheLauncherGot) {
  config("{}");
  // The application asks the kernel for both states, so the policy must name these two calls or it
  // would be killed before answering.
  appProfile(policy("rt_sigaction: 1\nrt_sigprocmask: 1\n"));
  struct Case {
    bool ignoreSigpipe;
    std::vector<int> blocked;
    std::string shown;
  };
  // Signal n is bit n-1 of the mask: SIGUSR1 (10) is 0x200 and SIGPIPE (13) is 0x1000, together
  // 0x1200; SIGTERM (15) is 0x4000. Blocking SIGPIPE leaves its disposition at default.
  const Case cases[] = {
      {false, {}, "sigpipe=default\nblocked=0x0\n"},
      {true, {}, "sigpipe=ignore\nblocked=0x0\n"},
      {false, {SIGUSR1, SIGPIPE}, "sigpipe=default\nblocked=0x1200\n"},
      {true, {SIGTERM}, "sigpipe=ignore\nblocked=0x4000\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run({.args = {"-w", appBin, "--signals"},
                           .ignoreSigpipe = c.ignoreSigpipe,
                           .blocked = c.blocked});
    EXPECT_TRUE(o.exited(0)) << o;
    EXPECT_EQ(o.out, shows({appBin, "--signals"}, {"INIT_PROFILE=app"}) + c.shown);
  }
}

TEST_F(Launcher, ClosedBrokenOrFullOutputChangesNoExitStatus) {
  // No configuration is written, so each run that gets as far as looking for it also has the
  // defaults line to put on standard error.
  appProfile(policy("rt_sigreturn: 1\n"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    Channel out, err;
    int status;
  };
  const Case cases[] = {
      {"too few arguments", {"-w"}, {}, Channel::Pipe, Channel::Closed, 1},
      {"too few arguments", {"-w"}, {}, Channel::Pipe, Channel::Broken, 1},
      {"too few arguments", {"-w"}, {}, Channel::Pipe, Channel::Full, 1},
      {"no profile variable", {"-w", appBin}, {}, Channel::Pipe, Channel::Broken, 1},
      {"no profile variable", {"-w", appBin}, {}, Channel::Pipe, Channel::Closed, 1},
      {"empty profile name", {"-w", appBin}, {"INIT_PROFILE="}, Channel::Pipe, Channel::Full, 1},
      {"unknown profile", {"-w", appBin}, {"INIT_PROFILE=x"}, Channel::Pipe, Channel::Broken, 1},
      // The line is written under the filter: the empty handler that keeps SIGPIPE from
      // killing needs rt_sigreturn.
      {"exec failure",
       {"-w", "/nonexistent"},
       {"INIT_PROFILE=app"},
       Channel::Pipe,
       Channel::Broken,
       1},
      {"exec failure",
       {"-w", "/nonexistent"},
       {"INIT_PROFILE=app"},
       Channel::Pipe,
       Channel::Closed,
       1},
      {"bad switch", {"-x", appBin}, {"INIT_PROFILE=app"}, Channel::Broken, Channel::Broken, 1},
      {"bad switch", {"-x", appBin}, {"INIT_PROFILE=app"}, Channel::Closed, Channel::Closed, 1},
      {"bad switch", {"-x", appBin}, {"INIT_PROFILE=app"}, Channel::Full, Channel::Full, 1},
      // The defaults line goes to a broken standard error, and the run goes on.
      {"blacklist", {"-b", appBin}, {"INIT_PROFILE=app"}, Channel::Broken, Channel::Broken, 0},
      {"blacklist", {"-b", appBin}, {"INIT_PROFILE=app"}, Channel::Full, Channel::Full, 0},
  };
  for (const Case& c : cases) {
    const Outcome o = run({.args = c.args, .env = c.env, .out = c.out, .err = c.err});
    // What was written may be lost, so the status alone is compared. exited is false for a run
    // ended by a signal, so a SIGPIPE death also fails here.
    EXPECT_TRUE(o.exited(c.status)) << c.what << "\n" << o;
  }
}

}  // namespace
}  // namespace brenlow::e2e
