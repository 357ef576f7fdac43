// The launcher's run: configuration, profile, switch, filter, execve.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/log.hpp"
#include "platform/error.hpp"
#include "vorn/profile.hpp"

namespace brenlow {

inline constexpr std::string_view configPath = "/etc/vorn/vorn.conf";
inline constexpr std::string_view profileVar = "INIT_PROFILE";

// The environment handed to the application, as a null-terminated array pointing into
// envp: the entries in their order, empty ones dropped and, of several entries with the
// same name (the text before the first "="), only the first. An entry without "=" has no name
// to clash with and is kept as it is.
std::vector<char*> takeEnv(char* const* envp);

// The value of the first entry "name=..." of envp; the empty text when there is none.
std::string_view lookupEnv(char* const* envp, std::string_view name);

// The value of a variable the run cannot do without: when it is unset or empty, logs the
// failure and ends the process with status 1.
std::string getvar(const Logger& log, char* const* envp, std::string_view name);

// The first profile of dir, in file-name order, whose Name is exactly name.
platform::Result<std::shared_ptr<const vorn::Profile>> loadProfile(const std::string& dir,
                                                                   const std::string& name);

// The line for a configuration file that exists but cannot be used. It names the path once:
// in front of the error unless the error's own text already names it.
std::string configFailureMessage(const platform::Error& err);

// "Error (exec): <text of errnum>", held by value so that it is built without touching the
// heap: it is written after the filter is in force.
struct ExecMessage {
  char text[128];
  std::size_t size;
  std::string_view view() const { return {text, size}; }
};
ExecMessage execFailureMessage(int errnum);

// The whole run. Comes back only for the blacklist switch, with the status for main to return;
// every failure ends the process with status 1, and success replaces it with the application.
int run(int argc, char** argv, char** envp);

}  // namespace brenlow
