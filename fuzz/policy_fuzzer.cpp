// The policy parser on arbitrary bytes: it never crashes, and every rule it accepts prints to a
// line that it reads back to an equal rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "seccomp/seccomp.hpp"

namespace {

void checkRoundTrip(const seccomp::policy& p) {
  std::string text = p.String();
  auto back = seccomp::parseLine(text);
  if (!back)
    fuzzFail("text form of an accepted rule is refused", text + " -> " + back.error().text);
  if (!(*back == p))
    fuzzFail("text form reads back to a different rule", text + " -> " + back->String());
  // The text form is a fixed point: printing the re-read rule gives the same line.
  if (back->String() != text) fuzzFail("text form is not stable", text + " -> " + back->String());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The whole input as one line, line feeds and all.
  if (auto one = seccomp::parseLine(text)) {
    checkRoundTrip(*one);
  } else if (one.error().text.empty()) {
    fuzzFail("a refused line has an empty error", std::string(text));
  }

  // The input as a policy file.
  std::vector<std::string_view> lines = splitLines(text);
  auto ps = seccomp::parseLines(lines);
  // Reading the same bytes from a file gives the same answer.
  auto fromFile = seccomp::parseFile(writeScratch(text));
  if (fromFile.has_value() != ps.has_value() ||
      (ps ? !(*fromFile == *ps) : fromFile.error().text != ps.error().text))
    fuzzFail("parseFile and parseLines disagree", std::string(text));
  if (!ps) {
    if (ps.error().text.empty()) fuzzFail("a refused file has an empty error", std::string(text));
    return 0;
  }
  std::size_t rules = 0;
  for (std::string_view line : lines) {
    if (!line.empty() && line.front() != '#') ++rules;
  }
  if (ps->size() != rules)
    fuzzFail("accepted file does not give one rule per rule line", std::string(text));
  for (std::size_t i = 0; i < ps->size(); ++i) {
    const seccomp::policy& p = (*ps)[i];
    for (std::size_t j = 0; j < i; ++j) {
      if ((*ps)[j].name == p.name) fuzzFail("accepted file holds two rules for one name", p.name);
    }
    checkRoundTrip(p);
  }
  return 0;
}
