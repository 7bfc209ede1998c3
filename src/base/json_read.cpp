// JSON parsing: a quick reader for the common texts in front of nlohmann's parser. Pure
// functions; safe from any thread.
#include "base/json.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/json_text.h"

namespace base::json {

namespace {

using detail::plainRun;
using detail::utf8Length;

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the rest.
Error parseError(const std::exception& e) {
  std::string_view what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
    what.remove_prefix(end + 2);
  }
  return Errorf("json: {}", what);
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

}  // namespace base::json
