// Lexical operations on "/"-separated paths. Nothing on disk is consulted, so a link or a
// missing element never changes the result.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The shortest equivalent path: one slash between elements, no "." elements, each ".." taken
// out with the element before it (dropped right after the root, kept at the start of a
// relative path), no trailing slash but for "/" itself, and "." for an empty result.
std::string cleanPath(std::string_view path);

// The non-empty parts joined by "/" and cleaned; the empty text when every part is empty.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The last element once trailing slashes are gone: "." for the empty path, "/" for slashes only.
std::string baseName(std::string_view path);

// Everything up to the last "/", cleaned; "." when there is no "/".
std::string dirName(std::string_view path);

}  // namespace platform
