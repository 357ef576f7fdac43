// An application's sandbox profile, the loading of a profile directory and the lookups.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "vorn/network/network.hpp"

namespace vorn {

// The profile directory the lookups load when nothing has been loaded yet.
inline constexpr std::string_view defaultProfileDir = "/var/lib/vorn/cells.d";

struct AudioMode {
  static constexpr std::string_view typeName = "AudioMode";
  std::string value;
  bool operator==(const AudioMode&) const = default;
};

struct SeccompConf {
  std::string Mode;
  bool Enforce = false;
  std::string Seccomp_Whitelist;
  std::string Seccomp_Blacklist;
  bool operator==(const SeccompConf&) const = default;
};

struct XServerConf {
  bool Enabled = false;
  std::string TrayIcon;
  std::string WindowIcon;
  bool EnableTray = false;
  bool EnableNotifications = false;
  bool UsePulseAudio = false;
  bool DisableClipboard = false;
  vorn::AudioMode AudioMode;
  bool operator==(const XServerConf&) const = default;
};

struct WhitelistItem {
  std::string Path;
  bool ReadOnly = false;
  bool operator==(const WhitelistItem&) const = default;
};

struct BlacklistItem {
  std::string Path;
  bool operator==(const BlacklistItem&) const = default;
};

struct EnvVar {
  std::string Name;
  std::string Value;
  bool operator==(const EnvVar&) const = default;
};

struct NetworkProfile {
  network::NetType Nettype;
  std::optional<std::vector<network::ProxyConfig>> Sockets;
  bool operator==(const NetworkProfile&) const = default;
};

// Lists are optional: a document can leave a list absent (or null) or give an empty one.
struct Profile {
  std::string Name;
  std::string Path;
  std::optional<std::vector<std::string>> Paths;
  std::string ProfilePath;  // the file the record was read from; never taken from the document
  std::string Watchdog;
  std::string Wrapper;
  bool Multi = false;
  bool NoSysProc = false;
  bool NoDefaults = false;
  bool AllowFiles = false;
  std::optional<std::vector<WhitelistItem>> Whitelist;
  std::optional<std::vector<BlacklistItem>> Blacklist;
  XServerConf XServer;
  std::optional<std::vector<EnvVar>> Environment;
  NetworkProfile Networking;
  SeccompConf Seccomp;
  bool operator==(const Profile&) const = default;
};

// The profiles of one directory in the byte order of their file names. Copies share the list
// and its records.
class Profiles {
 public:
  using List = std::vector<std::shared_ptr<const Profile>>;

  Profiles();
  explicit Profiles(List list);

  List::const_iterator begin() const { return list_->begin(); }
  List::const_iterator end() const { return list_->end(); }
  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }

  // Both lookups answer from the list last loaded by LoadProfiles, not from this one; when
  // nothing has been loaded yet they load defaultProfileDir first. No match is no error: the
  // profile comes back null.
  platform::Result<std::shared_ptr<const Profile>> GetProfileByName(const std::string& name) const;
  // The first profile, in list order, whose Path or one of whose Paths equals bpath.
  platform::Result<std::shared_ptr<const Profile>> GetProfileByPath(const std::string& bpath) const;

 private:
  std::shared_ptr<const List> list_;
};

// Loads every non-directory entry of dir whose name contains ".json", in byte order of the
// names. On success the list also becomes the one the lookups answer from.
platform::Result<Profiles> LoadProfiles(const std::string& dir);

// Reads and decodes one profile file; a record without a name is named after its Path.
platform::Result<std::shared_ptr<const Profile>> loadProfileFile(const std::string& file);

}  // namespace vorn
