#include "brenlow/launcher.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "seccomp/seccomp.hpp"
#include "vorn/config.hpp"

namespace brenlow {

namespace {

[[noreturn]] void fail(const Logger& log, std::string_view message) {
  log.Error(message);
  _exit(1);
}

void onSigpipe(int) {}

// A launcher whose standard error or output is a closed pipe must still reach its proper exit
// status, so SIGPIPE must not kill it. Ignoring the signal would be inherited by the
// application through execve; a caught signal is reset to the default there, so the
// application starts with exactly the disposition we were given. One the caller chose to
// ignore stays ignored. The signal mask is not touched. (Should the line of a failed execve
// meet a broken pipe, the handler runs under the filter, which then needs rt_sigreturn.)
void keepSigpipeFromKilling() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction caught {};
  caught.sa_handler = onSigpipe;
  ::sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &caught, nullptr);
}

std::string_view entryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<char*> takeEnv(char* const* envp) {
  std::vector<char*> env;
  std::unordered_set<std::string_view> seen;
  for (char* const* e = envp; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.empty()) continue;
    if (entry.find('=') != std::string_view::npos && !seen.insert(entryName(entry)).second)
      continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

std::string_view lookupEnv(char* const* envp, std::string_view name) {
  for (char* const* e = envp; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return {};
}

std::string getvar(const Logger& log, char* const* envp, std::string_view name) {
  std::string_view val = lookupEnv(envp, name);
  if (val.empty()) {
    std::string message = "Error: missing required '";
    message.append(name).append("' argument");
    fail(log, message);
  }
  return std::string(val);
}

platform::Result<std::shared_ptr<const vorn::Profile>> loadProfile(const std::string& dir,
                                                                   const std::string& name) {
  auto ps = vorn::LoadProfiles(dir);
  if (!ps) return std::unexpected(std::move(ps.error()));
  for (const std::shared_ptr<const vorn::Profile>& p : *ps)
    if (p->Name == name) return p;
  return std::unexpected(platform::makeError("no profile named '" + name + "'"));
}

std::string configFailureMessage(const platform::Error& err) {
  std::string message = "Could not load configuration: ";
  if (err.text.find(configPath) == std::string::npos) message.append(configPath).append(": ");
  return message.append(err.text);
}

ExecMessage execFailureMessage(int errnum) {
  ExecMessage m{};
  constexpr std::string_view head = "Error (exec): ";
  std::memcpy(m.text, head.data(), head.size());
  m.size = head.size() +
           platform::errnoTextInto(errnum, m.text + head.size(), sizeof m.text - head.size());
  return m;
}

int run(int argc, char** argv, char** envp) {
  const Logger log = createLogger();
  keepSigpipeFromKilling();

  if (argc < 3) fail(log, "brenlow: Not enough arguments.");

  // Everything execve needs is made ready here, long before the filter: once it is in force,
  // the launcher's own system calls must be only those the application makes.
  const char* cmd = argv[2];
  char* const* cmdArgs = argv + 2;  // argv is null-terminated already
  const std::vector<char*> env = takeEnv(envp);

  const std::string pname = getvar(log, envp, profileVar);

  auto config = vorn::LoadConfig(std::string(configPath));
  if (!config) {
    if (!platform::isNotExist(config.error())) fail(log, configFailureMessage(config.error()));
    log.Info("Configuration file (" + std::string(configPath) + ") is missing, using defaults.");
    config = vorn::NewDefaultConfig();
  }

  auto p = loadProfile(config->ProfileDir, pname);
  if (!p) fail(log, "Could not load profile " + pname + ": " + p.error().text);

  const std::string_view sw = argv[1];
  if (sw == "-b") {
    writeLine(STDOUT_FILENO, "Loading blacklist filter.");
    return 0;
  }
  if (sw != "-w") {
    writeLine(STDOUT_FILENO, "Bad switch.");
    _exit(1);
  }

  const std::string& whitelist = (*p)->Seccomp.Seccomp_Whitelist;
  if (whitelist.empty()) fail(log, "No seccomp policy file.");

  auto filter = seccomp::Compile(whitelist);
  if (!filter) fail(log, "Seccomp filter compile failed: " + filter.error().text);

  if (auto installed = seccomp::Install(*filter); !installed)
    fail(log, "Error (seccomp): " + installed.error().text);

  // From here on every system call passes the filter: execve, and on its failure one write
  // and the exit, with the message built on the stack.
  ::execve(cmd, cmdArgs, env.data());
  const ExecMessage message = execFailureMessage(errno);
  log.Error(message.view());
  _exit(1);
}

}  // namespace brenlow
