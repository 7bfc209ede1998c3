// JSON reading and writing over nlohmann::ordered_json. Records are decoded through one
// field-table mechanism: a table of (key, member) pairs per record, read strictly (request
// bodies) or leniently (settings file, job payload envelope). Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace base::json {

// Objects keep their keys in insertion order, so writers emit keys in record order.
using Value = nlohmann::ordered_json;

enum class Mode {
  Strict,   // a key that matches no field is an error
  Lenient,  // unknown keys are ignored
};

// Parses exactly one JSON text; anything after it but white space is an error.
Result<Value> Parse(std::string_view text);

// Parses the first JSON value of `text`. `trailing` is set when non-space data follows it.
Result<Value> ParseFirst(std::string_view text, bool& trailing);

// One JSON text on one line, no trailing newline.
std::string Dump(const Value& v);
// Appends `s` as a JSON string, exactly as Dump writes it; for writers that build their text
// directly instead of through a Value.
void AppendString(std::string& out, std::string_view s);

template <class T>
struct Field {
  std::string_view key;
  std::function<Error(const Value&, T&, Mode)> read;
};

// Readers for one value; a JSON null leaves the target as it was (and an optional absent).
Error ReadValue(const Value& v, bool& out, Mode mode);
Error ReadValue(const Value& v, int32_t& out, Mode mode);
Error ReadValue(const Value& v, int64_t& out, Mode mode);
Error ReadValue(const Value& v, double& out, Mode mode);
Error ReadValue(const Value& v, std::string& out, Mode mode);
Error ReadValue(const Value& v, Instant& out, Mode mode);
Error ReadValue(const Value& v, Value& out, Mode mode);  // raw JSON, kept as it is

template <class T>
Error DecodeObject(const Value& v, T& out, std::span<const Field<T>> fields, Mode mode);

// A record type R is decodable when a function `jsonFields(const R*)` returning
// std::span<const Field<R>> is visible (found by argument-dependent lookup).
template <class R>
concept Record = requires(const R* r) {
  { jsonFields(r) } -> std::convertible_to<std::span<const Field<R>>>;
};

template <Record R>
Error ReadValue(const Value& v, R& out, Mode mode) {
  return DecodeObject(v, out, jsonFields(static_cast<const R*>(nullptr)), mode);
}

template <class X>
Error ReadValue(const Value& v, std::optional<X>& out, Mode mode) {
  if (v.is_null()) return {};
  X x{};
  if (Error err = ReadValue(v, x, mode)) return err;
  out = std::move(x);
  return {};
}

Error TypeError(const Value& v, std::string_view want);

template <class X>
Error ReadValue(const Value& v, std::vector<X>& out, Mode mode) {
  if (v.is_null()) return {};
  if (!v.is_array()) return TypeError(v, "array");
  std::vector<X> items;
  items.reserve(v.size());
  for (const Value& item : v) {
    X x{};
    if (Error err = ReadValue(item, x, mode)) return err;
    items.push_back(std::move(x));
  }
  out = std::move(items);
  return {};
}

// A table entry binding `key` to `member`.
template <class T, class M>
Field<T> F(std::string_view key, M T::*member) {
  return {key, [member](const Value& v, T& out, Mode mode) { return ReadValue(v, out.*member, mode); }};
}

namespace detail {
// Index of the field for `key`: an exact match first, then one ignoring ASCII letter case.
std::optional<size_t> matchKey(std::string_view key, std::span<const std::string_view> keys);
}  // namespace detail

template <class T>
Error DecodeObject(const Value& v, T& out, std::span<const Field<T>> fields, Mode mode) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, "object");
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  for (const auto& f : fields) keys.push_back(f.key);
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto index = detail::matchKey(it.key(), keys);
    if (!index) {
      if (mode == Mode::Strict) return Errorf("json: unknown field \"{}\"", it.key());
      continue;
    }
    if (Error err = fields[*index].read(it.value(), out, mode)) {
      return Errorf("json: field \"{}\": {}", fields[*index].key, err);
    }
  }
  return {};
}

// Decodes a whole JSON text into a record.
template <Record R>
Error DecodeText(std::string_view text, R& out, Mode mode) {
  auto parsed = Parse(text);
  if (!parsed) return parsed.error();
  return ReadValue(*parsed, out, mode);
}

// An instant as JSON: RFC 3339 text in UTC.
inline Value InstantUTC(const Instant& t) { return t.UTC().Text(); }

}  // namespace base::json
