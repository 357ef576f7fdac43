// The JSON reader: a syntax check of the whole document into a small ordered value tree, and
// one table-driven binder from that tree onto records.
//
// A record type R takes part by specialising JsonRecord<R> with its name and its fields:
//
//   template <> struct platform::JsonRecord<Thing> {
//     static constexpr std::string_view name = "Thing";
//     static constexpr std::array fields{
//         platform::jsonField<&Thing::Path>("path", "Path"), ...};
//   };
//
// and the kind of each field comes from its member's type: std::string (text), bool (flag),
// std::int64_t (whole number), a named text (a struct with a std::string value and a typeName),
// another record (a section), std::vector<T> (a list that null empties) and
// std::optional<std::vector<T>> (a list that null leaves absent).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// One value of a document. The nodes of a document sit in one vector in document order and
// refer to each other by index, so neither building nor dropping a deeply nested document
// recurses.
struct JsonNode {
  static constexpr std::uint32_t none = UINT32_MAX;

  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  std::uint32_t firstChild = none;
  std::uint32_t nextSibling = none;
  std::string key;   // the member's key, when the node is a member of an object
  std::string text;  // a string's contents, or a number exactly as written
};

struct JsonDocument {
  std::vector<JsonNode> nodes;  // nodes[0] is the top-level value
};

// Checks the whole document and builds its tree. An empty or cut-off document fails with
// "unexpected end of JSON input".
Result<JsonDocument> parseJson(std::string_view input);

// Equality under Unicode simple case folding, code point by code point.
bool equalFold(std::string_view a, std::string_view b);

// Where a value was meant to go, for the type-mismatch text.
struct JsonTarget {
  std::string_view record;  // the record's type name
  std::string_view member;  // the field's name; empty for the record as a whole
  bool element = false;     // an element of the list held by that field
};

class JsonDecoder;

template <class R>
struct JsonField {
  std::string_view name;    // the JSON name that selects the field
  std::string_view member;  // the field's own name, for messages
  void (*decode)(JsonDecoder&, R&, std::uint32_t node, const JsonTarget&);
};

template <class R>
struct JsonRecord;

template <class T>
concept JsonRecordType = requires {
  { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
  JsonRecord<T>::fields;
};

template <class T>
concept JsonNamedText = requires(T t) {
  { T::typeName } -> std::convertible_to<std::string_view>;
  { t.value } -> std::same_as<std::string&>;
};

namespace detail {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptionalVector : std::false_type {};
template <class T>
struct IsOptionalVector<std::optional<std::vector<T>>> : std::true_type {};

template <class T>
inline constexpr bool unsupported = false;

}  // namespace detail

// How the type-mismatch text names the type of a field.
template <class T>
std::string jsonTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "flag";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "whole number";
  } else if constexpr (JsonNamedText<T>) {
    return std::string(T::typeName);
  } else if constexpr (JsonRecordType<T>) {
    return std::string(JsonRecord<T>::name);
  } else if constexpr (detail::IsVector<T>::value) {
    return "list of " + jsonTypeName<typename T::value_type>();
  } else if constexpr (detail::IsOptionalVector<T>::value) {
    return "list of " + jsonTypeName<typename T::value_type::value_type>();
  } else {
    static_assert(detail::unsupported<T>, "no JSON binding for this member type");
  }
}

// Binds a document onto records. A value of the wrong kind is noted and decoding goes on; the
// first one in document order is what decodeJson reports. Each value is bound at most once, so
// its text is moved into the record rather than copied: the document is used up.
class JsonDecoder {
 public:
  explicit JsonDecoder(JsonDocument& doc) : doc_(doc) {}

  template <class T>
  void decodeValue(T& out, std::uint32_t node, const JsonTarget& target);

  const std::optional<Error>& mismatch() const { return mismatch_; }

 private:
  template <JsonRecordType R>
  void decodeRecord(R& record, const JsonNode& value);
  template <class List>
  void decodeList(List& out, const JsonNode& value, const JsonTarget& target);
  void noteMismatch(const JsonNode& found, const JsonTarget& target, const std::string& type);

  JsonDocument& doc_;
  std::optional<Error> mismatch_;
};

template <auto Member>
constexpr JsonField<typename detail::MemberOf<decltype(Member)>::Record> jsonField(
    std::string_view name, std::string_view member) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  return {name, member, [](JsonDecoder& d, R& r, std::uint32_t node, const JsonTarget& t) {
            d.decodeValue(r.*Member, node, t);
          }};
}

// A JSON number written as a whole decimal within the signed 64-bit range.
std::optional<std::int64_t> jsonWholeNumber(std::string_view text);

template <class T>
void JsonDecoder::decodeValue(T& out, std::uint32_t node, const JsonTarget& target) {
  JsonNode& value = doc_.nodes[node];
  // null leaves every kind of field alone but a list, which it empties (or, for an optional
  // list, leaves absent).
  if (value.kind == JsonKind::Null && !detail::IsVector<T>::value &&
      !detail::IsOptionalVector<T>::value)
    return;

  if constexpr (std::is_same_v<T, std::string>) {
    if (value.kind == JsonKind::String) return void(out = std::move(value.text));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.kind == JsonKind::Bool) return void(out = value.boolean);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.kind == JsonKind::Number) {
      if (auto whole = jsonWholeNumber(value.text)) return void(out = *whole);
    }
  } else if constexpr (JsonNamedText<T>) {
    if (value.kind == JsonKind::String) return void(out.value = std::move(value.text));
  } else if constexpr (JsonRecordType<T>) {
    if (value.kind == JsonKind::Object) return decodeRecord(out, value);
  } else if constexpr (detail::IsVector<T>::value || detail::IsOptionalVector<T>::value) {
    if (value.kind == JsonKind::Null) return void(out = T{});
    if (value.kind == JsonKind::Array) return decodeList(out, value, target);
  } else {
    static_assert(detail::unsupported<T>, "no JSON binding for this member type");
  }
  noteMismatch(value, target, jsonTypeName<T>());
}

template <JsonRecordType R>
void JsonDecoder::decodeRecord(R& record, const JsonNode& value) {
  constexpr auto& fields = JsonRecord<R>::fields;
  for (std::uint32_t m = value.firstChild; m != JsonNode::none; m = doc_.nodes[m].nextSibling) {
    const std::string& key = doc_.nodes[m].key;
    const JsonField<R>* field = nullptr;
    for (const auto& f : fields) {
      if (f.name == key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      for (const auto& f : fields) {
        if (equalFold(f.name, key)) {
          field = &f;
          break;
        }
      }
    }
    if (field == nullptr) continue;  // a key of no field is passed over with its value
    field->decode(*this, record, m, JsonTarget{JsonRecord<R>::name, field->member});
  }
}

template <class List>
void JsonDecoder::decodeList(List& out, const JsonNode& value, const JsonTarget& target) {
  // The array replaces whatever the list held: defaults are never merged with it.
  using Vector =
      std::conditional_t<detail::IsOptionalVector<List>::value, typename List::value_type, List>;
  Vector fresh;
  JsonTarget elementTarget = target;
  elementTarget.element = true;
  for (std::uint32_t e = value.firstChild; e != JsonNode::none; e = doc_.nodes[e].nextSibling)
    decodeValue(fresh.emplace_back(), e, elementTarget);
  out = std::move(fresh);
}

// Binding allocates too (list elements, the mismatch text): running out of memory fails the
// document like a syntax error does.
template <JsonRecordType R>
Result<void> decodeJson(std::string_view input, R& record) {
  auto doc = parseJson(input);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return catchOutOfMemory([&]() -> Result<void> {
    JsonDecoder decoder(*doc);
    decoder.decodeValue(record, 0, JsonTarget{JsonRecord<R>::name, {}});
    if (decoder.mismatch()) return std::unexpected(*decoder.mismatch());
    return {};
  });
}

}  // namespace platform
