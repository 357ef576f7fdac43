// Configuration and profile documents of arbitrary bytes: the reader agrees with an independent
// parser, decoding never crashes, each load gives a record or an error with a text, a syntax
// error fails both loaders with the reader's own text, and an accepted document's tree is well
// formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "platform/json.hpp"
#include "vorn/config.hpp"
#include "tests/support/json_oracle.hpp"
#include "vorn/profile.hpp"

namespace {

// Every index points inside the tree and forward, only containers have children, only members
// of objects have keys, and every node but the top one is reached exactly once.
void checkTree(const platform::JsonDocument& doc, std::string_view text) {
  const auto& nodes = doc.nodes;
  if (nodes.empty()) fuzzFail("accepted document has no value", std::string(text));
  std::string reached(nodes.size(), '\0');
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const platform::JsonNode& n = nodes[i];
    bool container = n.kind == platform::JsonKind::Array || n.kind == platform::JsonKind::Object;
    if (!container && n.firstChild != platform::JsonNode::none)
      fuzzFail("a scalar has children", std::string(text));
    for (std::uint32_t c = n.firstChild; c != platform::JsonNode::none; c = nodes[c].nextSibling) {
      if (c <= i || c >= nodes.size()) fuzzFail("a child index is out of order", std::string(text));
      if (reached[c]++) fuzzFail("a node is reached twice", std::string(text));
      bool member = n.kind == platform::JsonKind::Object;
      if (!member && !nodes[c].key.empty()) fuzzFail("an element has a key", std::string(text));
      if (nodes[c].nextSibling != platform::JsonNode::none && nodes[c].nextSibling <= c)
        fuzzFail("a sibling index goes backwards", std::string(text));
    }
  }
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (!reached[i]) fuzzFail("a node is reached from nowhere", std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string& path = writeScratch(text);

  // The reader against an independent parser: the same verdict, the same cut-off ruling, the
  // same values in the same order.
  if (std::string diff = jsonoracle::disagreement(text); !diff.empty())
    fuzzFail(diff.c_str(), std::string(text));

  auto doc = platform::parseJson(text);
  if (doc) {
    checkTree(*doc, text);
  } else if (doc.error().text.empty()) {
    fuzzFail("a refused document has an empty error", std::string(text));
  }

  auto config = vorn::LoadConfig(path);
  auto profile = vorn::loadProfileFile(path);
  if (!config && config.error().text.empty())
    fuzzFail("a refused configuration has an empty error", std::string(text));
  if (!profile && profile.error().text.empty())
    fuzzFail("a refused profile has an empty error", std::string(text));

  if (!doc) {
    // A syntax error is the reader's alone: nothing is bound, and both loaders report it as is.
    if (config || config.error().text != doc.error().text)
      fuzzFail("configuration does not report the syntax error", std::string(text));
    if (profile || profile.error().text != doc.error().text)
      fuzzFail("profile does not report the syntax error", std::string(text));
    return 0;
  }
  platform::JsonKind top = doc->nodes[0].kind;
  if (top == platform::JsonKind::Null) {
    if (!config || !(*config == vorn::NewDefaultConfig()))
      fuzzFail("null does not give the default configuration", std::string(text));
  } else if (top != platform::JsonKind::Object) {
    if (config || profile) fuzzFail("a top-level non-object was accepted", std::string(text));
  }
  if (profile) {
    if (!*profile) fuzzFail("an accepted profile is null", std::string(text));
    if ((*profile)->ProfilePath != path) fuzzFail("ProfilePath is not the file", std::string(text));
    if ((*profile)->Name.empty()) fuzzFail("an accepted profile has no name", std::string(text));
  }
  // No JSON text holds a raw NUL: not between tokens, not inside a string, not after the end.
  // Checked last, so that an input that breaks this also goes through everything above.
  if (text.find('\0') != std::string_view::npos)
    fuzzFail("a document with a NUL byte was accepted", std::string(text));
  return 0;
}
