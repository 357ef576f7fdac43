// The sandbox system's configuration record, its built-in defaults and its loading.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vorn {

struct Config {
  std::string ProfileDir;
  std::string ShellPath;
  std::string PrefixPath;
  std::string SandboxPath;
  std::string BridgeMACAddr;
  std::string DivertSuffix;
  std::string NMIgnoreFile;
  bool UseFullDev = false;
  bool AllowRootShell = false;
  bool LogXpra = false;
  std::vector<std::string> EnvironmentVars;

  bool operator==(const Config&) const = default;
};

// What each setting means to the wider sandbox system, by JSON key, in the record's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> configDescriptions{{
    {"profile_dir", "Directory containing the sandbox profiles"},
    {"shell_path", "Path of the shell using when entering a sandbox"},
    {"prefix_path", "Prefix path containing the vorn executables"},
    {"sandbox_path", "Path of the sandboxes base"},
    {"bridge_mac", "MAC Address of the bridge interface"},
    {"divert_suffix", "Suffix using for dpkg-divert of application executables"},
    {"nm_ignore_file",
     "Path to the NetworkManager ignore config file, disables the warning if empty"},
    {"use_full_dev", "Give sandboxes full access to devices instead of a restricted set"},
    {"allow_root_shell", "Allow entering a sandbox shell as root"},
    {"log_xpra", "Log output of Xpra"},
    {"environment_vars", "Default environment variables passed to sandboxes"},
}};

// A new record holding the built-in defaults, with a list of names of its own.
Config NewDefaultConfig();

// Reads the configuration file at cpath over the defaults, after checking that neither the
// file nor its directory can be written by anyone but root. A missing file comes back as the
// unchanged "stat PATH: no such file or directory" failure, so platform::isNotExist is true for
// it; every other failure is an ordinary one.
platform::Result<Config> LoadConfig(const std::string& cpath);

// Checks the file's directory, then the file; a failure names the path that failed:
// "file (PATH) is writable by everyone!".
platform::Result<void> checkConfigPermissions(const std::string& fpath);

// Refuses a path (links followed) that others may write, or that its group may write when the
// group is not 0.
platform::Result<void> checkPathRootPermissions(const std::string& fpath);

}  // namespace vorn
