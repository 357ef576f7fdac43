// The launcher's levelled logger: one line per message on standard error, written at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenlow {

enum class Level { CRITICAL = 0, ERROR = 1, WARNING = 2, NOTICE = 3, INFO = 4, DEBUG = 5 };

// "CRITICAL", "ERROR", ...; a line shows the first letter only.
std::string_view levelName(Level level);

// Hands all of data to fd, continuing after short and interrupted writes. A write error is
// dropped: the caller carries on as if the text had been written, since there is nowhere left
// to report it.
void writeAll(int fd, const char* data, std::size_t size);

// Writes text and a newline to fd in one write, the way the launcher's plain standard-output
// lines go out.
void writeLine(int fd, std::string_view text);

class Logger {
 public:
  Logger(std::string module, int fd) : module_(std::move(module)), fd_(fd) {}

  // Writes "<letter> <message>\n" in one write; the newline is left out when the message
  // already ends with one. No level is filtered out. A line that fits a small stack buffer
  // allocates nothing, so logging is safe where the heap must not grow.
  void log(Level level, std::string_view message) const;

  void Critical(std::string_view message) const { log(Level::CRITICAL, message); }
  void Error(std::string_view message) const { log(Level::ERROR, message); }
  void Warning(std::string_view message) const { log(Level::WARNING, message); }
  void Notice(std::string_view message) const { log(Level::NOTICE, message); }
  void Info(std::string_view message) const { log(Level::INFO, message); }
  void Debug(std::string_view message) const { log(Level::DEBUG, message); }

  // The module the logger was made for; it is never part of a line.
  const std::string& module() const { return module_; }

 private:
  std::string module_;
  int fd_;
};

// The launcher's logger: module "brenlow", lines on standard error. Writes nothing.
Logger createLogger();

}  // namespace brenlow
