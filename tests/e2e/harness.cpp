/*
 * Prepares a private view of /etc and /var/lib for a test and runs the launcher in it. SetUp gives
 * the test a folder on a tmpfs shared by the whole process, the file helpers fill overlay upper
 * layers there, and TearDown deletes the folder. run forks a child that mounts the overlays in a
 * mount namespace of its own and executes the launcher, while the parent collects the pipes until
 * they end or a deadline passes. A setup step that fails in the child comes back over a
 * close-on-exec pipe. Files must be in place before run is called.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <utility>

namespace brenlow::e2e {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// The tmpfs all test folders live on, mounted in a mount namespace of this process's own so
// that nothing of it, nor any overlay, is seen outside.
class Scratch {
 public:
  // Built on the first call, so the process leaves the host's mount namespace once; later tests
  // share the same tmpfs, and it is torn down at process exit.
  static Scratch& get() {
    static Scratch scratch;
    return scratch;
  }
  const std::string& dir() const { return dir_; }
  const std::string& error() const { return error_; }

  ~Scratch() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

 private:
  Scratch() {
    if (::unshare(CLONE_NEWNS) != 0) {
      error_ = "unshare(CLONE_NEWNS): " + errnoText(errno) + " (the end-to-end tests need root)";
      return;
    }
    // A new namespace keeps the propagation type of the mounts it copies, so on a shared / the
    // tmpfs would still appear on the host without this.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = "making / private: " + errnoText(errno);
      return;
    }
    char tmpl[] = "/tmp/brenlow-e2e.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      error_ = "mkdtemp: " + errnoText(errno);
      return;
    }
    dir_ = tmpl;
    if (::mount("brenlow-e2e", dir_.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      error_ = "mounting the scratch tmpfs: " + errnoText(errno);
      return;
    }
    mounted_ = true;
  }

  std::string dir_;
  std::string error_;
  bool mounted_ = false;
};

// Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and "/a/b".
// Existing entries are accepted, so callers can repeat it.
void mkdirs(const std::string& path, unsigned mode = 0755) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
      FAIL() << "mkdir " << part << ": " << errnoText(errno);
  }
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  mkdirs(parentOf(path));
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    ASSERT_TRUE(f.good()) << "writing " << path;
  }
  // The mode of a newly created file is cut by the umask; chmod sets it exactly, which a test that
  // asks for 0666 depends on.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// An overlay directory that shows none of the lower layer's entries, so that what the host
// keeps under /etc/vorn or /var/lib/vorn never reaches a test.
void opaqueDir(const std::string& path) {
  mkdirs(path);
  ASSERT_EQ(::setxattr(path.c_str(), "trusted.overlay.opaque", "y", 1, 0), 0)
      << path << ": " << errnoText(errno);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// FTW_DEPTH visits a folder after its contents, so remove finds it empty; FTW_PHYS removes a
// symbolic link itself and not its target. A path that does not exist is passed over silently, so
// callers need not check.
void removeTree(const std::string& path) {
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string overlayOptions(const std::string& lower, const std::string& layers) {
  return "lowerdir=" + lower + ",upperdir=" + layers + "/upper,workdir=" + layers + "/work";
}

// Steps of the child before it becomes the launcher; a failed one is reported by number.
enum Step { kDup, kSignals, kUnshare, kPrivate, kOverlayEtc, kOverlayLib, kChdir, kExec };
// Indexed by Step, so the order must follow the enum.
const char* const stepNames[] = {"redirecting descriptors",
                                 "setting signals",
                                 "unshare(CLONE_NEWNS)",
                                 "making / private",
                                 "mounting /etc overlay",
                                 "mounting /var/lib overlay",
                                 "chdir",
                                 "execve brenlow"};

struct ChildFailure {
  int step;
  int err;
};

// The descriptor pair of a channel: [0] the parent's end (or -1), [1] what the child gets on
// the channel's number (or -1 for a closed one).
struct ChannelFds {
  int parent = -1;
  int child = -1;
};

// Both ends are close-on-exec; dup2 in the child makes copies without that flag. A failed open
// leaves child at -1 as Closed does, so run must look at the channel to tell them apart.
ChannelFds openChannel(Channel c) {
  ChannelFds fds;
  if (c == Channel::Closed) return fds;
  if (c == Channel::Full) {
    fds.child = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    return fds;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fds;
  fds.child = p[1];
  if (c == Channel::Pipe)
    fds.parent = p[0];
  else
    ::close(p[0]);  // nobody will ever read: a broken pipe
  return fds;
}

std::vector<char*> cArray(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// A run that stopped before the fork leaves status at 0, which decodes as exit status 0; the
// setupError test keeps that from passing as success.
bool Outcome::exited(int code) const {
  return setupError.empty() && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool Outcome::killedBy(int sig) const {
  return setupError.empty() && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.setupError.empty()) return os << "launcher not started: " << o.setupError;
  if (WIFEXITED(o.status))
    os << "exit status " << WEXITSTATUS(o.status);
  else if (WIFSIGNALED(o.status))
    os << "killed by signal " << WTERMSIG(o.status) << " (" << strsignal(WTERMSIG(o.status)) << ")";
  else
    os << "wait status " << o.status;
  return os << "\n--- stdout\n" << o.out << "--- stderr\n" << o.err << "---";
}

void Launcher::SetUp() {
  const Scratch& scratch = Scratch::get();
  ASSERT_TRUE(scratch.error().empty()) << "cannot set up the mount namespace: " << scratch.error();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  root_ = scratch.dir() + "/" + name;
  for (const char* d : {"/etc/upper", "/etc/work", "/lib/upper", "/lib/work", "/files"})
    mkdirs(root_ + d);
  opaqueDir(root_ + "/etc/upper/vorn");
  opaqueDir(root_ + "/lib/upper/vorn");
}

// GoogleTest calls this even when SetUp failed, perhaps before root_ was set.
void Launcher::TearDown() {
  if (!root_.empty()) removeTree(root_);
}

void Launcher::etcFile(const std::string& rel, const std::string& content, unsigned mode) {
  writeFile(root_ + "/etc/upper/" + rel, content, mode);
}

void Launcher::etcDir(const std::string& rel, unsigned mode) {
  const std::string path = root_ + "/etc/upper/" + rel;
  opaqueDir(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void Launcher::removeEtc(const std::string& rel) { removeTree(root_ + "/etc/upper/" + rel); }

// Deleting first also clears a file or removal mark that a test put in place of the folder. The
// deletion takes the opaque mark along, so it is set anew.
void Launcher::resetEtc() {
  removeEtc("vorn");
  opaqueDir(root_ + "/etc/upper/vorn");
}

void Launcher::removeLib(const std::string& rel) { removeTree(root_ + "/lib/upper/" + rel); }

void Launcher::hideEtc(const std::string& rel) {
  const std::string path = root_ + "/etc/upper/" + rel;
  removeTree(path);
  mkdirs(parentOf(path));
  // A character device 0:0 in the upper layer is the overlay's mark for a removed entry.
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0000, makedev(0, 0)), 0)
      << path << ": " << errnoText(errno);
}

void Launcher::libFile(const std::string& rel, const std::string& content) {
  writeFile(root_ + "/lib/upper/" + rel, content, 0644);
}

std::string Launcher::file(const std::string& name, const std::string& content) {
  const std::string path = root_ + "/files/" + name;
  writeFile(path, content, 0644);
  return path;
}

std::string Launcher::policy(const std::string& body, const std::string& execveRule) {
  // The test application makes no system call of its own beyond its lines and its exit.
  static const std::string startup =
      "# the launcher's line after a failed execve, the application's lines, the exit\n"
      "write: 1\n"
      "writev: 1\n"
      "exit_group: 1\n"
#ifdef BRENLOW_SANITIZED
      // The sanitizer runtime looks at the signal stack on its way out of a failed launcher.
      "sigaltstack: 1\n"
#endif
      ;
  // Shared by all tests in the process, so a policy made later in a test does not overwrite an
  // earlier one whose path is still in use.
  static int count = 0;
  return file("policy" + std::to_string(++count),
              startup + (execveRule.empty() ? "" : execveRule + "\n") + body);
}

void Launcher::appProfile(const std::string& whitelist) {
  profile("app.json",
          R"({"Name": "app", "Seccomp": {"Seccomp_Whitelist": ")" + whitelist + R"("}})");
}

Outcome Launcher::run(const Call& r) {
  Outcome o;
  std::vector<std::string> argvTexts = {"brenlow"};
  argvTexts.insert(argvTexts.end(), r.args.begin(), r.args.end());
  std::vector<std::string> envTexts = r.env;
  std::vector<char*> argv = cArray(argvTexts);
  std::vector<char*> envp = cArray(envTexts);
  const std::string etcOpts = overlayOptions("/etc", root_ + "/etc");
  const std::string libOpts = overlayOptions("/var/lib", root_ + "/lib");

  sigset_t mask;
  sigemptyset(&mask);
  for (int s : r.blocked) sigaddset(&mask, s);
  // Set explicitly in both cases, since an ignored signal stays ignored across execve and the test
  // process's own setting would leak in.
  struct sigaction pipeAction {};
  pipeAction.sa_handler = r.ignoreSigpipe ? SIG_IGN : SIG_DFL;
  sigemptyset(&pipeAction.sa_mask);

  ChannelFds out = openChannel(r.out);
  ChannelFds err = openChannel(r.err);
  for (const auto& [channel, fds] : {std::pair{r.out, out}, std::pair{r.err, err}}) {
    if (channel != Channel::Closed && fds.child < 0) {
      o.setupError = "cannot open a standard channel: " + errnoText(errno);
      return o;
    }
  }
  // A successful execve closes the writing end and the parent reads end of file with no bytes; a
  // failed step leaves one ChildFailure.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    o.setupError = "pipe: " + errnoText(errno);
    return o;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    o.setupError = "fork: " + errnoText(errno);
    return o;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: everything was prepared before the fork.
    auto fail = [&](int step) {
      ChildFailure f{step, errno};
      (void)!::write(report[1], &f, sizeof f);
      // _exit skips the static destructors, which in a child still sharing the parent's namespace
      // would unmount the scratch tmpfs.
      _exit(125);
    };
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull < 0 || ::dup2(devnull, 0) < 0) fail(kDup);
    if (out.child >= 0 ? ::dup2(out.child, 1) < 0 : ::close(1) != 0 && errno != EBADF) fail(kDup);
    if (err.child >= 0 ? ::dup2(err.child, 2) < 0 : ::close(2) != 0 && errno != EBADF) fail(kDup);
    if (::sigaction(SIGPIPE, &pipeAction, nullptr) != 0) fail(kSignals);
    if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) fail(kSignals);
    // The overlays belong to this child's namespace and vanish with its last process, so each run
    // mounts the layers afresh.
    if (::unshare(CLONE_NEWNS) != 0) fail(kUnshare);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(kPrivate);
    if (::mount("overlay", "/etc", "overlay", 0, etcOpts.c_str()) != 0) fail(kOverlayEtc);
    if (::mount("overlay", "/var/lib", "overlay", 0, libOpts.c_str()) != 0) fail(kOverlayLib);
    if (::chdir(r.cwd.c_str()) != 0) fail(kChdir);
    ::execve(brenlowBin.c_str(), argv.data(), envp.data());
    fail(kExec);
  }

  ::close(report[1]);
  // As long as the parent held these writing ends open, its reads would never reach end of file.
  for (int fd : {out.child, err.child})
    if (fd >= 0) ::close(fd);

  struct Source {
    int fd;
    std::string* text;
  };
  std::string reportText;
  std::vector<Source> sources = {{report[0], &reportText}};
  if (out.parent >= 0) sources.push_back({out.parent, &o.out});
  if (err.parent >= 0) sources.push_back({err.parent, &o.err});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // All pipes are polled together, because a child blocked on one full pipe would never finish the
  // other.
  while (!sources.empty()) {
    std::vector<pollfd> fds;
    for (const Source& s : sources) fds.push_back({s.fd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped to 0, as a negative timeout makes poll wait without limit.
    const int n = ::poll(fds.data(), fds.size(), left.count() > 0 ? int(left.count()) : 0);
    if (n == 0) {
      ::kill(pid, SIGKILL);
      // Reported through setupError, so neither exited nor killedBy accepts the SIGKILL sent here.
      o.setupError = "the run took longer than 30 seconds";
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    // Backwards, so that erasing an entry leaves the indexes still to visit matched with fds.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sources[i].text->append(buf, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        sources.erase(sources.begin() + std::ptrdiff_t(i));
      }
    }
  }
  for (const Source& s : sources) ::close(s.fd);
  while (::waitpid(pid, &o.status, 0) < 0 && errno == EINTR) {
  }
  if (reportText.size() >= sizeof(ChildFailure)) {
    ChildFailure f;
    std::memcpy(&f, reportText.data(), sizeof f);
    o.setupError = std::string(stepNames[f.step]) + ": " + errnoText(f.err);
  }
  return o;
}

}  // namespace brenlow::e2e
