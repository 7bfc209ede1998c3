// JSON writing: the same bytes as nlohmann's one-line dump, without its one-character-at-a-time
// string serializer. Pure functions; safe from any thread.
#include "base/json.h"

#include <charconv>

#include "base/json_text.h"

namespace base::json {

namespace {

using detail::plainRun;
using detail::utf8Length;

// nlohmann's own dump, as Dump promises it: one line, UTF-8 kept, invalid UTF-8 replaced.
std::string nlohmannDump(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

// Appends a string as nlohmann writes it: '"' and '\\' escaped, control characters as the
// short escapes or \u00xx, well-formed UTF-8 as it is. A string that is not well-formed UTF-8
// is left to nlohmann, which replaces the bad bytes.
void AppendString(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* run = p;
    p = plainRun(p, end);
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      static constexpr char kShort[] = "btn\0fr";  // 0x08 to 0x0D
      static constexpr char kHex[] = "0123456789abcdef";
      if (c >= 0x08 && c <= 0x0D && kShort[c - 0x08] != '\0') {
        out += '\\';
        out += kShort[c - 0x08];
      } else {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    } else if (size_t n = utf8Length(p, end)) {
      out.append(p, n);
      p += n;
      continue;
    } else {
      out.resize(start);
      out += nlohmannDump(Value(std::string(s)));
      return;
    }
    ++p;
  }
  out += '"';
}

namespace {

// Appends v as nlohmannDump would; numbers other than integers, and the kinds no JSON text
// yields, are written by nlohmann itself.
void writeValue(std::string& out, const Value& v) {
  char digits[24];
  auto integer = [&](auto n) { out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr); };
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: integer(v.get<int64_t>()); return;
    case Value::value_t::number_unsigned: integer(v.get<uint64_t>()); return;
    case Value::value_t::string: AppendString(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::object: {
      out += '{';
      const char* sep = "";
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        out += sep;
        AppendString(out, key);
        out += ':';
        writeValue(out, item);
        sep = ",";
      }
      out += '}';
      return;
    }
    case Value::value_t::array: {
      out += '[';
      const char* sep = "";
      for (const Value& item : v.get_ref<const Value::array_t&>()) {
        out += sep;
        writeValue(out, item);
        sep = ",";
      }
      out += ']';
      return;
    }
    default: out += nlohmannDump(v); return;
  }
}

}  // namespace

std::string Dump(const Value& v) {
  // nlohmann's serializer walks strings one character at a time through a UTF-8 decoder;
  // this writer copies runs of plain text and gives the same bytes.
  std::string out;
  out.reserve(256);
  writeValue(out, v);
  return out;
}

}  // namespace base::json
