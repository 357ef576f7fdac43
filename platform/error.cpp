#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

std::string errnoText(int errnum) {
  const char* desc = strerrordesc_np(errnum);
  if (desc == nullptr) return "errno " + std::to_string(errnum);
  std::string text(desc);
  // The C library capitalises the first word; our messages are lower case throughout.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

Error osError(int errnum) { return Error{errnoText(errnum), errnum}; }

Error fileError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op).append(" ").append(path).append(": ").append(errnoText(errnum));
  return Error{std::move(text), errnum};
}

Error makeError(std::string text) { return Error{std::move(text), 0}; }

bool isNotExist(const Error& err) { return err.errnum == ENOENT; }

}  // namespace platform
