// JSON parsing and writing over nlohmann::ordered_json, with quick paths for the common
// texts, and the field-table readers. Pure functions; safe from any thread.
#include "base/json.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace base::json {

namespace {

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

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the rest.
Error parseError(const std::exception& e) {
  std::string_view what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
    what.remove_prefix(end + 2);
  }
  return Errorf("json: {}", what);
}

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
  if (v.is_number_float()) return Errorf("json: cannot decode number {} into an integer", v.dump());
  return TypeError(v, "integer");
}

// Printable ASCII other than '"' and '\\': the bytes a JSON string holds as they are.
bool plainByte(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The end of the run of plain bytes that starts at p; eight bytes at a time while none of
// them needs a closer look.
const char* plainRun(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  // Non-zero when some byte of x is below n (n <= 128).
  auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if ((below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1) | below(x, 0x20) | (x & kHighs)) != 0) {
      break;
    }
    p += 8;
  }
  while (p != end && plainByte(*p)) ++p;
  return p;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at p (no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
size_t utf8Length(const char* p, const char* end) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char lead = byte(0), low = 0x80, high = 0xBF;
  size_t n;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size_t(end - p) < n || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

// nlohmann's own dump, as Dump promises it: one line, UTF-8 kept, invalid UTF-8 replaced.
std::string nlohmannDump(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Appends a string as nlohmann writes it: '"' and '\\' escaped, control characters as the
// short escapes or \u00xx, well-formed UTF-8 as it is. A string that is not well-formed UTF-8
// is left to nlohmann, which replaces the bad bytes.
void writeString(std::string& out, const std::string& s) {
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
      out += nlohmannDump(Value(s));
      return;
    }
    ++p;
  }
  out += '"';
}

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
    case Value::value_t::string: writeString(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::object: {
      out += '{';
      const char* sep = "";
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        out += sep;
        writeString(out, key);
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

// A fast reader in front of nlohmann's lexer, which handles the text one character at a time
// and costs tens of microseconds on the Base64 data of a job. It feeds nlohmann's own tree
// builder, so it yields exactly the tree nlohmann would build. It accepts only texts nlohmann
// accepts and reads them the same way; on anything else, errors included, it gives up and the
// caller has nlohmann parse the whole text, which also words the error.
class quickReader {
 public:
  quickReader(std::string_view text, Value& out)
      : p_(text.data()), end_(text.data() + text.size()), sax_(out, false) {}

  // Reads the first value; `trailing` is set when anything but white space follows it.
  bool first(bool& trailing) {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    // nlohmann's lexer takes a NUL byte for the end of the input.
    trailing = p_ != end_ && *p_ != '\0';
    return true;
  }

 private:
  // Deeper texts are left to nlohmann, whose parser does not recurse.
  static constexpr int kMaxDepth = 64;

  const char* p_;
  const char* end_;
  nlohmann::detail::json_sax_dom_parser<Value> sax_;
  std::string token_;  // the string or number being read

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  void skipDigits() {
    while (p_ != end_ && isDigit(*p_)) ++p_;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < kMaxDepth && object(depth + 1);
      case '[': return depth < kMaxDepth && array(depth + 1);
      case '"': return string() && sax_.string(token_);
      case 't': return literal("true") && sax_.boolean(true);
      case 'f': return literal("false") && sax_.boolean(false);
      case 'n': return literal("null") && sax_.null();
      default: return number();
    }
  }

  bool object(int depth) {
    ++p_;
    sax_.start_object(std::size_t(-1));
    skipSpace();
    if (take('}')) return sax_.end_object();
    for (;;) {
      if (!at('"') || !string()) return false;
      sax_.key(token_);
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (take('}')) return sax_.end_object();
      if (!take(',')) return false;
      skipSpace();
    }
  }

  bool array(int depth) {
    ++p_;
    sax_.start_array(std::size_t(-1));
    skipSpace();
    if (take(']')) return sax_.end_array();
    for (;;) {
      if (!value(depth)) return false;
      skipSpace();
      if (take(']')) return sax_.end_array();
      if (!take(',')) return false;
      skipSpace();
    }
  }

  bool literal(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // The grammar of JSON numbers; integers as 64-bit values when they fit, everything else as
  // a double, through the same C library calls as nlohmann.
  bool number() {
    const char* start = p_;
    bool negative = take('-');
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (!take('0')) skipDigits();
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (p_ == end_ || !isDigit(*p_)) return false;
      skipDigits();
    }
    if (take('e') || take('E')) {
      integer = false;
      if (!take('+')) take('-');
      if (p_ == end_ || !isDigit(*p_)) return false;
      skipDigits();
    }
    token_.assign(start, p_);
    errno = 0;
    if (integer && !negative) {
      unsigned long long u = std::strtoull(token_.c_str(), nullptr, 10);
      if (errno == 0) return sax_.number_unsigned(u);
    } else if (integer) {
      long long i = std::strtoll(token_.c_str(), nullptr, 10);
      if (errno == 0) return sax_.number_integer(i);
    }
    // Like nlohmann, read the fraction with the decimal point of the current C locale.
    const lconv* conv = std::localeconv();
    char point = conv->decimal_point == nullptr ? '.' : *conv->decimal_point;
    for (char& c : token_) c = c == '.' ? point : c;
    double d = std::strtod(token_.c_str(), nullptr);
    return std::isfinite(d) && sax_.number_float(d, token_);
  }

  // Reads a string into token_; p_ is on its opening quote.
  bool string() {
    ++p_;
    token_.clear();
    for (;;) {
      const char* run = p_;
      p_ = plainRun(p_, end_);
      token_.append(run, p_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (size_t n = c < 0x20 ? 0 : utf8Length(p_, end_)) {
        token_.append(p_, n);
        p_ += n;
      } else {
        return false;
      }
    }
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': token_ += '"'; return true;
      case '\\': token_ += '\\'; return true;
      case '/': token_ += '/'; return true;
      case 'b': token_ += '\b'; return true;
      case 'f': token_ += '\f'; return true;
      case 'n': token_ += '\n'; return true;
      case 'r': token_ += '\r'; return true;
      case 't': token_ += '\t'; return true;
      case 'u': return unicodeEscape();
      default: return false;
    }
  }

  // Four hex digits, or -1.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  // After "\u": one code point, or a surrogate pair, appended as UTF-8.
  bool unicodeEscape() {
    int cp = hex4();
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    auto put = [&](int byte) { token_ += static_cast<char>(byte); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
    return true;
  }

};

}  // namespace

Error TypeError(const Value& v, std::string_view want) {
  return Errorf("json: cannot decode {} into {}", kindOf(v), want);
}

Result<Value> ParseFirst(std::string_view text, bool& trailing) {
  trailing = false;
  {
    Value quick;
    if (quickReader(text, quick).first(trailing)) return quick;
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& whole) {
    // Besides syntax errors, numbers beyond double range end the parse (out_of_range).
    // The full text is not one value; see whether a complete value comes first.
    Value first;
    nlohmann::detail::json_sax_dom_parser<Value> sax(first, false);
    bool ok = false;
    try {
      ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/false);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) return parseError(whole);
    trailing = true;
    return first;
  }
}

Result<Value> Parse(std::string_view text) {
  bool trailing = false;
  auto v = ParseFirst(text, trailing);
  if (v && trailing) return Error::New("json: unexpected data after the top-level value");
  return v;
}

std::string Dump(const Value& v) {
  // nlohmann's serializer walks strings one character at a time through a UTF-8 decoder;
  // this writer copies runs of plain text and gives the same bytes.
  std::string out;
  out.reserve(256);
  writeValue(out, v);
  return out;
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
  out = v;
  return {};
}

namespace detail {

std::optional<size_t> matchKey(std::string_view key, std::span<const std::string_view> keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() != key.size()) continue;
    bool same = true;
    for (size_t k = 0; k < key.size() && same; ++k) same = lower(keys[i][k]) == lower(key[k]);
    if (same) return i;
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace base::json
