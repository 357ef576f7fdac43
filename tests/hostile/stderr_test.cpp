// The real launcher with a standard error that takes no line: a device that refuses every
// write (ENOSPC), besides the closed descriptor and the pipe without a reader. The line is
// lost; the exit status is the same as with a working standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Stderr { Pipe, Closed, BrokenPipe, Full };

struct Outcome {
  int status = -1;     // the raw wait status
  std::string output;  // what reached standard error, for Stderr::Pipe
};

// Runs the launcher with args and an environment of env alone. The child starts with
// SIGPIPE at its default action, as a program started from a shell does.
Outcome runLauncher(Stderr mode, std::vector<std::string> args, std::vector<std::string> env) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  if (mode == Stderr::BrokenPipe) close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    switch (mode) {
      case Stderr::Pipe:
      case Stderr::BrokenPipe:
        dup2(fds[1], 2);
        break;
      case Stderr::Closed:
        close(2);
        break;
      case Stderr::Full: {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0) _exit(125);
        dup2(full, 2);
        close(full);
        break;
      }
    }
    if (mode != Stderr::BrokenPipe) close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(BRENLOW_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(BRENLOW_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  close(fds[1]);
  Outcome out;
  if (mode != Stderr::BrokenPipe) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      out.output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
  }
  waitpid(pid, &out.status, 0);
  return out;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST(HostileStderr, ExitStatusDoesNotDependOnStandardError) {
  if (access("/dev/full", W_OK) != 0) FAIL() << "/dev/full is needed to show a failing write";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string line;  // the line a working standard error receives
  };
  // Both failures come before any file is read, so the host's configuration plays no part.
  const Case cases[] = {
      {"too few arguments", {"-w"}, {"INIT_PROFILE=x"}, "E brenlow: Not enough arguments.\n"},
      {"no profile name",
       {"-w", "/bin/true"},
       {"PATH=/bin"},
       "E Error: missing required 'INIT_PROFILE' argument\n"},
      {"empty profile name",
       {"-w", "/bin/true"},
       {"INIT_PROFILE="},
       "E Error: missing required 'INIT_PROFILE' argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome normal = runLauncher(Stderr::Pipe, c.args, c.env);
    ASSERT_EQ(describe(normal.status), "exit 1");
    EXPECT_EQ(normal.output, c.line);
    for (Stderr mode : {Stderr::Closed, Stderr::BrokenPipe, Stderr::Full}) {
      SCOPED_TRACE(static_cast<int>(mode));
      EXPECT_EQ(describe(runLauncher(mode, c.args, c.env).status), "exit 1");
    }
  }
}

}  // namespace
