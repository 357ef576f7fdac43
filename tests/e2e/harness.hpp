// Runs the real brenlow binary against its fixed paths inside a private mount namespace, with
// overlays over /etc and /var/lib whose upper layers are folders the test fills. The host's
// /etc and /var/lib are never written: the folders live on a tmpfs that only this test
// process's own mount namespace can see.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenlow::e2e {

inline const std::string brenlowBin = BRENLOW_BIN;
inline const std::string appBin = APP_BIN;

// What a standard channel of the launcher is connected to.
enum class Channel {
  Pipe,    // a pipe the test reads
  Closed,  // the descriptor is not open
  Broken,  // a pipe whose reading end is closed: writes fail with EPIPE and raise SIGPIPE
  Full,    // /dev/full: every write fails with ENOSPC
};

struct Call {
  std::vector<std::string> args = {};  // after the launcher's own name
  std::vector<std::string> env = {"INIT_PROFILE=app"};
  Channel out = Channel::Pipe;
  Channel err = Channel::Pipe;
  bool ignoreSigpipe = false;     // otherwise SIGPIPE has its default disposition
  std::vector<int> blocked = {};  // signals blocked when the launcher starts
  std::string cwd = "/";
};

struct Outcome {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
  std::string setupError;  // why the launcher could not be started, if it was not

  bool exited(int code) const;
  bool killedBy(int sig) const;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// One test's view of the machine.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Entries seen under /etc and /var/lib by the launcher only; parents are made as needed.
  // A test starts with an empty /etc/vorn and an empty /var/lib/vorn, whatever the host has.
  void etcFile(const std::string& rel, const std::string& content, unsigned mode = 0644);
  void etcDir(const std::string& rel, unsigned mode);
  void hideEtc(const std::string& rel);  // the entry does not exist, whatever the host has
  void removeEtc(const std::string& rel);
  void resetEtc();  // back to an empty /etc/vorn
  void libFile(const std::string& rel, const std::string& content);
  void removeLib(const std::string& rel);

  void config(const std::string& json) { etcFile("vorn/vorn.conf", json); }
  // A profile file in the default profile directory.
  void profile(const std::string& file, const std::string& json) {
    libFile("vorn/cells.d/" + file, json);
  }

  // A file outside the overlays, by absolute path.
  std::string file(const std::string& name, const std::string& content);
  // A policy that lets the launcher's execve through (unless execveRule says otherwise) and
  // allows what the test application needs to start, print and exit, followed by body.
  std::string policy(const std::string& body, const std::string& execveRule = "execve: 1");
  // The profile "app" naming the given whitelist.
  void appProfile(const std::string& whitelist);

  Outcome run(const Call& r);

  std::string root_;  // this test's folder on the scratch tmpfs
};

}  // namespace brenlow::e2e
