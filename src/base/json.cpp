// The field-table readers over parsed JSON values. Pure functions; safe from any thread.
#include "base/json.h"

#include <limits>

namespace base::json {

namespace {

// Names a value's JSON kind for error texts; every numeric type, and any kind not listed, reads
// "number".
std::string kindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::binary: return "binary";
    default: return "number";
  }
}

// Narrows a JSON integer to Int with range checks. A value held as unsigned can only overflow
// upward, so only the maximum is checked there. A signed value is compared against both bounds in
// int64.
template <class Int>
Error readInteger(const Value& v, Int& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<Int>::max())) {
        return Errorf("json: number {} overflows a {}-bit integer", u, sizeof(Int) * 8);
      }
      out = Int(u);
      return {};
    }
    auto i = v.get<int64_t>();
    if (i < int64_t(std::numeric_limits<Int>::min()) || i > int64_t(std::numeric_limits<Int>::max())) {
      return Errorf("json: number {} overflows a {}-bit integer", i, sizeof(Int) * 8);
    }
    out = Int(i);
    return {};
  }
  // A float is refused even when it is whole, such as 3.0.
  if (v.is_number_float()) return Errorf("json: cannot decode number {} into an integer", v.dump());
  return TypeError(v, "integer");
}

}  // namespace

Error TypeError(const Value& v, std::string_view want) {
  return Errorf("json: cannot decode {} into {}", kindOf(v), want);
}

Error ReadValue(const Value& v, bool& out, Mode) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return TypeError(v, "bool");
  out = v.get<bool>();
  return {};
}

Error ReadValue(const Value& v, int32_t& out, Mode) { return readInteger(v, out); }
Error ReadValue(const Value& v, int64_t& out, Mode) { return readInteger(v, out); }

Error ReadValue(const Value& v, double& out, Mode) {
  if (v.is_null()) return {};
  if (!v.is_number()) return TypeError(v, "number");
  out = v.get<double>();
  return {};
}

Error ReadValue(const Value& v, std::string& out, Mode) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, "string");
  out = v.get_ref<const std::string&>();
  return {};
}

Error ReadValue(const Value& v, Instant& out, Mode) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, "time");
  auto t = Instant::Parse(v.get_ref<const std::string&>());
  if (!t) return t.error();
  out = *t;
  return {};
}

Error ReadValue(const Value& v, Value& out, Mode) {
  // Unlike the other readers, this keeps a JSON null as it is instead of leaving the target
  // untouched.
  out = v;
  return {};
}

namespace detail {

// Exact matches win over case-insensitive ones, so with fields "id" and "ID" the key "ID" picks
// the second. Among matches that differ only in case, the first in table order is taken.
std::optional<size_t> matchKey(std::string_view key, std::span<const std::string_view> keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() != key.size()) continue;
    bool same = true;
    // Case folding goes through unsigned char, so bytes above 127 never reach tolower as negative
    // values.
    for (size_t k = 0; k < key.size() && same; ++k) same = lower(keys[i][k]) == lower(key[k]);
    if (same) return i;
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace base::json
