#include "brenlow/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenlow {

namespace {

constexpr std::string_view levelNames[] = {"CRITICAL", "ERROR", "WARNING",
                                           "NOTICE",   "INFO",  "DEBUG"};

// Joins head, body and (when wanted) a newline, and hands the result to fd in one write.
// Lines of ordinary length are assembled on the stack: the exec-failure line is written after
// the filter is in force, where growing the heap would mean system calls the policy may refuse.
void writeJoined(int fd, std::string_view head, std::string_view body, bool newline) {
  const std::size_t size = head.size() + body.size() + (newline ? 1 : 0);
  char stackBuf[1024];
  std::string heapBuf;
  char* buf = stackBuf;
  if (size > sizeof stackBuf) {
    heapBuf.resize(size);
    buf = heapBuf.data();
  }
  // An empty view may hold no pointer at all, which memcpy must not be given.
  if (!head.empty()) std::memcpy(buf, head.data(), head.size());
  if (!body.empty()) std::memcpy(buf + head.size(), body.data(), body.size());
  if (newline) buf[size - 1] = '\n';
  writeAll(fd, buf, size);
}

}  // namespace

std::string_view levelName(Level level) { return levelNames[static_cast<int>(level)]; }

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;  // nothing taken and no error: give up rather than spin
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void writeLine(int fd, std::string_view text) { writeJoined(fd, {}, text, true); }

void Logger::log(Level level, std::string_view message) const {
  const char head[2] = {levelName(level)[0], ' '};
  const bool newline = message.empty() || message.back() != '\n';
  writeJoined(fd_, std::string_view(head, 2), message, newline);
}

Logger createLogger() { return Logger("brenlow", STDERR_FILENO); }

}  // namespace brenlow
