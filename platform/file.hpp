// Whole-file reading and the other file-system facilities the program needs.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace platform {

// Reads the whole file at path, following symbolic links, and closes it again. Failures are
// "open PATH: ..." or "read PATH: ..." with the operating system's number (a directory gives
// "read PATH: is a directory").
Result<std::string> readFile(const std::string& path);

}  // namespace platform
