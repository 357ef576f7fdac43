/*
 * Builds a Config from a JSON file in a fixed order: status, permissions, read, decode. The first
 * step that fails ends the load with its error, so a refused file is never parsed. Decoding writes
 * onto a record that already holds the defaults, and that record reaches the caller only when
 * decoding succeeds.
 */
#include "vorn/config.hpp"

#include <sys/stat.h>

#include "platform/file.hpp"
#include "platform/json.hpp"
#include "platform/path.hpp"

// Ties each member to its key in the file. The specialization has to stand before LoadConfig,
// which decodes into a Config, and a new setting needs an entry here as well as a member and a
// default.
template <>
struct platform::JsonRecord<vorn::Config> {
  using C = vorn::Config;
  static constexpr std::string_view name = "Config";
  static constexpr std::array fields{
      jsonField<&C::ProfileDir>("profile_dir", "ProfileDir"),
      jsonField<&C::ShellPath>("shell_path", "ShellPath"),
      jsonField<&C::PrefixPath>("prefix_path", "PrefixPath"),
      jsonField<&C::SandboxPath>("sandbox_path", "SandboxPath"),
      jsonField<&C::BridgeMACAddr>("bridge_mac", "BridgeMACAddr"),
      jsonField<&C::DivertSuffix>("divert_suffix", "DivertSuffix"),
      jsonField<&C::NMIgnoreFile>("nm_ignore_file", "NMIgnoreFile"),
      jsonField<&C::UseFullDev>("use_full_dev", "UseFullDev"),
      jsonField<&C::AllowRootShell>("allow_root_shell", "AllowRootShell"),
      jsonField<&C::LogXpra>("log_xpra", "LogXpra"),
      jsonField<&C::EnvironmentVars>("environment_vars", "EnvironmentVars"),
  };
};

namespace vorn {

namespace {

// Copied into every new record; never handed out itself.
constexpr std::array<std::string_view, 6> defaultEnvironmentVars{"USER", "USERNAME", "LOGNAME",
                                                                 "LANG", "LANGUAGE", "_"};

}  // namespace

Config NewDefaultConfig() {
  return Config{
      .ProfileDir = "/var/lib/vorn/cells.d",
      .ShellPath = "/bin/bash",
      .PrefixPath = "/usr/local",
      .SandboxPath = "/srv/vorn",
      .BridgeMACAddr = "6A:A8:2E:56:E8:9C",
      .DivertSuffix = "unsafe",
      .NMIgnoreFile = "/etc/NetworkManager/conf.d/vorn.conf",
      .UseFullDev = false,
      .AllowRootShell = false,
      .LogXpra = false,
      .EnvironmentVars = {defaultEnvironmentVars.begin(), defaultEnvironmentVars.end()},
  };
}

platform::Result<void> checkPathRootPermissions(const std::string& fpath) {
  auto st = platform::statPath(fpath);
  if (!st) return std::unexpected(std::move(st.error()));
  // The write bit for others is refused whatever the group is. Group write depends on the owner
  // group: mode 0664 passes with gid 0 and fails with gid 1000, while 0666 fails with both.
  if ((st->st_mode & S_IWOTH) != 0)
    return std::unexpected(platform::makeError("writable by everyone!"));
  if ((st->st_mode & S_IWGRP) != 0 && st->st_gid != 0)
    return std::unexpected(platform::makeError("writable by someone else than root!"));
  return {};
}

// Stops at the first path that fails, so a problem with the directory hides one with the file. A
// failed status call gets the same "file (PATH) is" wrapping, which is why LoadConfig looks for a
// missing file before calling this.
platform::Result<void> checkConfigPermissions(const std::string& fpath) {
  // The directory comes from the text alone: for a link, the directory that holds the link.
  for (const std::string& path : {platform::dirName(fpath), fpath}) {
    auto checked = checkPathRootPermissions(path);
    if (!checked)
      return std::unexpected(platform::makeError("file (" + path + ") is " + checked.error().text));
  }
  return {};
}

platform::Result<Config> LoadConfig(const std::string& cpath) {
  // Only a missing file is told apart; any other status failure is left to the permission
  // check, which words it.
  if (auto st = platform::statPath(cpath); !st && platform::isNotExist(st.error()))
    return std::unexpected(std::move(st.error()));

  if (auto checked = checkConfigPermissions(cpath); !checked)
    return std::unexpected(std::move(checked.error()));

  auto data = platform::readRegularFile(cpath);
  if (!data) return std::unexpected(std::move(data.error()));

  // Decoding reports running out of memory itself; this is for the defaults around it.
  return platform::catchOutOfMemory([&]() -> platform::Result<Config> {
    Config config = NewDefaultConfig();
    // A document of {"log_xpra": true} changes LogXpra alone and leaves the other defaults
    // standing.
    if (auto decoded = platform::decodeJson(*data, config); !decoded)
      return std::unexpected(std::move(decoded.error()));
    return config;
  });
}

}  // namespace vorn
