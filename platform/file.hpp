// Whole-file reading and the other file-system facilities the program needs. Each of them
// refuses a path that holds a NUL byte, which the system would cut short, with the system's own
// text for a bad argument: "OP PATH: invalid argument".
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// Reads the whole file at path, following symbolic links, and closes it again. Anything that is
// neither a regular file nor a directory (a named pipe, a socket, a device) is refused without
// being opened: "open PATH: not a regular file". Other failures are "open PATH: ..." or
// "read PATH: ..." with the operating system's number: a directory gives "read PATH: is a
// directory", a file too large to be held "read PATH: cannot allocate memory".
Result<std::string> readRegularFile(const std::string& path);

// The status of path with symbolic links followed; a failure is "stat PATH: ...".
Result<struct stat> statPath(const std::string& path);

struct DirEntry {
  std::string name;
  struct stat status;  // the entry's own status: a symbolic link is not followed
};

// Every entry of dir but "." and "..", sorted by name in byte order. An entry that disappears
// between the reading of the names and of its status is left out; any other failure fails the
// whole listing ("open DIR: ...", "read DIR: ...", "lstat DIR/NAME: ...").
Result<std::vector<DirEntry>> listDirectory(const std::string& dir);

}  // namespace platform
