// The one error value of the program and the result type built on it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <new>
#include <string>
#include <string_view>

namespace platform {

struct Error {
  std::string text;  // the message, exactly as the user reads it
  int errnum = 0;    // the operating system's error number, when the failure came from it

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// The operating system's standard text for an error number, in lower case and independent of
// the locale: "no such file or directory".
std::string errnoText(int errnum);

// The same text written into buf without touching the heap, cut to size bytes; returns the
// number of bytes written. For paths where allocating is not allowed.
std::size_t errnoTextInto(int errnum, char* buf, std::size_t size);

// A failure of the operating system: its number and its standard text.
Error osError(int errnum);

// A failed file operation: "OP PATH: TEXT", keeping the number so isNotExist still works. A NUL
// byte of the path is written as \x00.
Error fileError(std::string_view op, std::string_view path, int errnum);

// A failure this program words itself; it carries no error number.
Error makeError(std::string text);

// Runs step, a function giving a Result, and turns a failed allocation inside it into the
// step's own failure with the system's text for ENOMEM, "cannot allocate memory".
template <class Step>
auto catchOutOfMemory(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(osError(ENOMEM));
  }
}

// True for the operating system's no-such-file error, also when a component handed it back
// unchanged from a file operation.
bool isNotExist(const Error& err);

}  // namespace platform
