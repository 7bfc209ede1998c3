// JSON answers, the error body, the request body reader and query values.
#include "base/json.h"
#include "httpapi/internal.h"

namespace httpapi {

// With no value, the Content-Type and status are still sent, but no body is.
void writeJSON(http::ResponseWriter& w, int status, const std::optional<base::json::Value>& value) {
  if (!value) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    return;
  }
  writeJSONText(w, status, base::json::Dump(*value));
}

void writeJSONText(http::ResponseWriter& w, int status, std::string text) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  // One newline is appended, so each JSON answer ends its line. The result of Write is dropped
  // because the status is already on the wire.
  text += '\n';
  (void)w.Write(text);
}

void writeError(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  base::json::Value body = base::json::Value::object();
  body["code"] = code;
  body["message"] = message;
  writeJSON(w, status, body);
}

// On any error `out` is left untouched. `trailing` only reports extra data after the first value,
// and decodeJSON turns that into an error after the record is read.
base::Error decodeJSONValue(http::Request& r, base::json::Value& out, bool& trailing) {
  auto body = r.ReadBody(kMaxBodyBytes);
  if (!body) return base::Errorf("invalid JSON body: {}", body.error());
  auto parsed = base::json::ParseFirst(*body, trailing);
  if (!parsed) return base::Errorf("invalid JSON body: {}", parsed.error());
  out = std::move(*parsed);
  return {};
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one query component; a malformed escape is kept as it is.
std::string unescapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Keys are unescaped before comparing, and the first match wins: for "a=1&a=2" the result is "1".
// A bare "a" yields "", just as an absent key does.
std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (unescapeQuery(pair.substr(0, eq)) != key) continue;
    return eq == pair.npos ? "" : unescapeQuery(pair.substr(eq + 1));
  }
  return "";
}

}  // namespace httpapi
