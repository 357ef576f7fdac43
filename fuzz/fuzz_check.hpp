// How a fuzz target reports a broken property: print what broke and abort, so libFuzzer keeps
// the input as a crash and the replay tests fail on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fuzzFail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}
