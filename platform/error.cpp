#include "platform/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

std::size_t errnoTextInto(int errnum, char* buf, std::size_t size) {
  std::size_t n = 0;
  auto append = [&](std::string_view part) {
    // Taking no more than the room left cuts long text at size; no NUL is added, so callers need
    // the returned length.
    std::size_t take = std::min(part.size(), size - n);
    std::memcpy(buf + n, part.data(), take);
    n += take;
  };
  if (const char* desc = strerrordesc_np(errnum)) {
    append(desc);
  } else {
    char digits[12];
    char* end = digits + sizeof digits;
    char* d = end;
    // Negating as unsigned keeps INT_MIN defined; -5 becomes 5 here and gets its sign back below.
    unsigned v = errnum < 0 ? 0u - static_cast<unsigned>(errnum) : static_cast<unsigned>(errnum);
    do *--d = char('0' + v % 10);
    while ((v /= 10) != 0);
    if (errnum < 0) *--d = '-';
    append("errno ");
    append(std::string_view(d, static_cast<std::size_t>(end - d)));
  }
  // The C library capitalises the first word; our messages are lower case throughout.
  if (n > 0 && buf[0] >= 'A' && buf[0] <= 'Z') buf[0] = char(buf[0] - 'A' + 'a');
  return n;
}

std::string errnoText(int errnum) {
  char buf[256];
  return std::string(buf, errnoTextInto(errnum, buf, sizeof buf));
}

Error osError(int errnum) { return Error{errnoText(errnum), errnum}; }

Error fileError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op).append(" ");
  // A path can hold a NUL byte only when it was refused for it; it is shown, never written raw.
  for (char c : path) {
    if (c == '\0') {
      text.append("\\x00");
    } else {
      text += c;
    }
  }
  text.append(": ").append(errnoText(errnum));
  return Error{std::move(text), errnum};
}

// Number 0 differs from ENOENT, so isNotExist is false whatever the text says.
Error makeError(std::string text) { return Error{std::move(text), 0}; }

bool isNotExist(const Error& err) { return err.errnum == ENOENT; }

}  // namespace platform
