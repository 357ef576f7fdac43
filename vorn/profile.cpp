/*
 * Reads a directory of JSON files into shared, read-only profile records and finds them by name or
 * path. LoadProfiles passes each chosen entry through loadProfileFile, collects the records in a
 * Profiles value and stores a copy in loadedProfiles. The lookups reach that variable through
 * cachedProfiles, so a successful load changes the answers of every existing Profiles object.
 * Nothing here locks the variable, so loads and lookups on several threads need ordering by the
 * caller.
 */
#include "vorn/profile.hpp"

#include <sys/stat.h>

#include "platform/file.hpp"
#include "platform/json.hpp"
#include "platform/path.hpp"

// The JSON names of the profile's records. Sections and list elements come before the records
// that hold them. ProfilePath is not listed: it never comes from the document.

template <>
struct platform::JsonRecord<vorn::network::ProxyConfig> {
  using R = vorn::network::ProxyConfig;
  static constexpr std::string_view name = "ProxyConfig";
  static constexpr std::array fields{
      jsonField<&R::Nettype>("type", "Nettype"),
      jsonField<&R::Proto>("Proto", "Proto"),
      jsonField<&R::Port>("Port", "Port"),
      jsonField<&R::Socket>("Socket", "Socket"),
      jsonField<&R::Destination>("Destination", "Destination"),
  };
};

template <>
struct platform::JsonRecord<vorn::NetworkProfile> {
  using R = vorn::NetworkProfile;
  static constexpr std::string_view name = "NetworkProfile";
  // Nettype is read from "type", as in ProxyConfig, but the two members differ in type: NetType
  // here, ProxyType there.
  static constexpr std::array fields{
      jsonField<&R::Nettype>("type", "Nettype"),
      jsonField<&R::Sockets>("Sockets", "Sockets"),
  };
};

template <>
struct platform::JsonRecord<vorn::SeccompConf> {
  using R = vorn::SeccompConf;
  static constexpr std::string_view name = "SeccompConf";
  static constexpr std::array fields{
      jsonField<&R::Mode>("Mode", "Mode"),
      jsonField<&R::Enforce>("Enforce", "Enforce"),
      jsonField<&R::Seccomp_Whitelist>("Seccomp_Whitelist", "Seccomp_Whitelist"),
      jsonField<&R::Seccomp_Blacklist>("Seccomp_Blacklist", "Seccomp_Blacklist"),
  };
};

template <>
struct platform::JsonRecord<vorn::XServerConf> {
  using R = vorn::XServerConf;
  static constexpr std::string_view name = "XServerConf";
  static constexpr std::array fields{
      jsonField<&R::Enabled>("Enabled", "Enabled"),
      jsonField<&R::TrayIcon>("tray_icon", "TrayIcon"),
      jsonField<&R::WindowIcon>("window_icon", "WindowIcon"),
      jsonField<&R::EnableTray>("enable_tray", "EnableTray"),
      jsonField<&R::EnableNotifications>("enable_notifications", "EnableNotifications"),
      jsonField<&R::UsePulseAudio>("use_pulse_audio", "UsePulseAudio"),
      jsonField<&R::DisableClipboard>("disable_clipboard", "DisableClipboard"),
      jsonField<&R::AudioMode>("audio_mode", "AudioMode"),
  };
};

template <>
struct platform::JsonRecord<vorn::WhitelistItem> {
  using R = vorn::WhitelistItem;
  static constexpr std::string_view name = "WhitelistItem";
  static constexpr std::array fields{
      jsonField<&R::Path>("Path", "Path"),
      jsonField<&R::ReadOnly>("read_only", "ReadOnly"),
  };
};

template <>
struct platform::JsonRecord<vorn::BlacklistItem> {
  using R = vorn::BlacklistItem;
  static constexpr std::string_view name = "BlacklistItem";
  static constexpr std::array fields{
      jsonField<&R::Path>("Path", "Path"),
  };
};

template <>
struct platform::JsonRecord<vorn::EnvVar> {
  using R = vorn::EnvVar;
  static constexpr std::string_view name = "EnvVar";
  static constexpr std::array fields{
      jsonField<&R::Name>("Name", "Name"),
      jsonField<&R::Value>("Value", "Value"),
  };
};

template <>
struct platform::JsonRecord<vorn::Profile> {
  using R = vorn::Profile;
  static constexpr std::string_view name = "Profile";
  // The keys follow no single spelling: most equal the member name, while AllowFiles is read from
  // "allow_files". Take a key from this table, not from the member.
  static constexpr std::array fields{
      jsonField<&R::Name>("Name", "Name"),
      jsonField<&R::Path>("Path", "Path"),
      jsonField<&R::Paths>("Paths", "Paths"),
      jsonField<&R::Watchdog>("Watchdog", "Watchdog"),
      jsonField<&R::Wrapper>("Wrapper", "Wrapper"),
      jsonField<&R::Multi>("Multi", "Multi"),
      jsonField<&R::NoSysProc>("NoSysProc", "NoSysProc"),
      jsonField<&R::NoDefaults>("NoDefaults", "NoDefaults"),
      jsonField<&R::AllowFiles>("allow_files", "AllowFiles"),
      jsonField<&R::Whitelist>("Whitelist", "Whitelist"),
      jsonField<&R::Blacklist>("Blacklist", "Blacklist"),
      jsonField<&R::XServer>("XServer", "XServer"),
      jsonField<&R::Environment>("Environment", "Environment"),
      jsonField<&R::Networking>("Networking", "Networking"),
      jsonField<&R::Seccomp>("Seccomp", "Seccomp"),
  };
};

namespace vorn {

namespace {

// The last list LoadProfiles returned; empty until the first successful load.
std::optional<Profiles> loadedProfiles;

// Gives a pointer to the stored list, loading the default directory on first use. An empty
// directory still counts as loaded, so it is not read again; a failed load leaves the variable
// unset and the next lookup retries. Don't keep iterators from the list across a LoadProfiles
// call, which may free the old one.
platform::Result<const Profiles*> cachedProfiles() {
  if (!loadedProfiles) {
    // The returned list is dropped on purpose: LoadProfiles has already filled loadedProfiles by
    // the time it succeeds, which makes the dereference below valid.
    auto loaded = LoadProfiles(std::string(defaultProfileDir));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
  }
  return &*loadedProfiles;
}

}  // namespace

// Allocates an empty list instead of leaving the pointer null, because begin, end, size and empty
// dereference it unchecked. A moved-from object has lost its list and needs a new value before any
// of them is called.
Profiles::Profiles() : list_(std::make_shared<const List>()) {}

Profiles::Profiles(List list) : list_(std::make_shared<const List>(std::move(list))) {}

// Compares names exactly and returns the first match, so of two profiles with the same name the
// earlier in the list wins. The result shares ownership of the record, which therefore outlives a
// later reload.
platform::Result<std::shared_ptr<const Profile>> Profiles::GetProfileByName(
    const std::string& name) const {
  auto cache = cachedProfiles();
  if (!cache) return std::unexpected(std::move(cache.error()));
  for (const auto& p : **cache)
    if (p->Name == name) return p;
  return nullptr;
}

platform::Result<std::shared_ptr<const Profile>> Profiles::GetProfileByPath(
    const std::string& bpath) const {
  auto cache = cachedProfiles();
  if (!cache) return std::unexpected(std::move(cache.error()));
  // Both fields of one record are tried before the next record. If the first profile has
  // "/usr/bin/b" in Paths and the second has it as Path, the first is returned.
  for (const auto& p : **cache) {
    if (p->Path == bpath) return p;
    if (p->Paths)
      for (const std::string& path : *p->Paths)
        if (path == bpath) return p;
  }
  return nullptr;
}

platform::Result<std::shared_ptr<const Profile>> loadProfileFile(const std::string& file) {
  auto data = platform::readRegularFile(file);
  if (!data) return std::unexpected(std::move(data.error()));

  // The record is mutable only inside this function; returning it converts the pointer to one to
  // const.
  auto profile = std::make_shared<Profile>();
  if (auto decoded = platform::decodeJson(*data, *profile); !decoded)
    return std::unexpected(std::move(decoded.error()));
  // Has to follow decoding, since both fields come from the document: a Path of "/usr/bin/foo"
  // without a Name gives "foo".
  if (profile->Name.empty()) profile->Name = platform::baseName(profile->Path);
  profile->ProfilePath = file;
  return profile;
}

platform::Result<Profiles> LoadProfiles(const std::string& dir) {
  // Nothing below sorts, so the list keeps the order of this listing, and the lookups' choice
  // among duplicates rests on it.
  auto entries = platform::listDirectory(dir);
  if (!entries) return std::unexpected(std::move(entries.error()));

  // Reading and decoding report running out of memory themselves, with the file they were at;
  // this is for the list and the records around them.
  return platform::catchOutOfMemory([&]() -> platform::Result<Profiles> {
    Profiles::List list;
    for (const platform::DirEntry& entry : *entries) {
      // Tested before the name, so a directory called "old.json" is skipped rather than read as a
      // profile.
      if (S_ISDIR(entry.status.st_mode)) continue;
      // Anywhere in the name, not only at its end: "x.json.bak" is a profile file too.
      if (entry.name.find(".json") == std::string::npos) continue;
      auto profile = loadProfileFile(platform::joinPath({dir, entry.name}));
      // One bad file fails the whole load: if the second of three can't be decoded, no list is
      // returned and the previously loaded one stays in use.
      if (!profile)
        return std::unexpected(
            platform::makeError("error loading '" + entry.name + "': " + profile.error().text));
      list.push_back(std::move(*profile));
    }
    Profiles profiles(std::move(list));
    // Stored last, once every record has loaded. The copy shares the list with the returned value,
    // so no profile is duplicated.
    loadedProfiles = profiles;
    return profiles;
  });
}

}  // namespace vorn
