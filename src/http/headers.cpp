// Header fields, request path values and the small text helpers of the server core.
// Pure functions and per-object state; safe from any thread for distinct objects.
#include <boost/beast/http/status.hpp>
#include <ctime>

#include "http/internal.h"

namespace http {

// Only ASCII A-Z are folded, so any other byte must match exactly, and strings of different
// lengths fail before any byte is compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first field that matches in any case wins. A missing field gives an empty string, just as a
// present but empty one does; Has tells the two apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) return true;
  }
  return false;
}

// Every matching field is returned in the order it was added, duplicates included.
std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (equalsIgnoringCase(n, name)) out.push_back(v);
  }
  return out;
}

// Set removes each field of that name in any case, then appends. The field therefore moves to the
// end and takes the casing given here.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

// Unlike header names, path value names match case-sensitively. An unset name gives an empty
// string.
std::string Request::PathValue(std::string_view name) const {
  for (const auto& [n, v] : pathValues_) {
    if (n == name) return v;
  }
  return {};
}

// An existing name keeps its place and only its value is replaced; a new name is appended.
void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [n, v] : pathValues_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> rawPath(std::string_view target, std::string_view* authority) {
  if (target == "*") return target;
  std::string_view rest = target;
  if (!target.starts_with('/')) {
    // Absolute form, as proxies send it: the authority stands in for the Host header.
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view name = target.substr(0, scheme);
    if (!equalsIgnoringCase(name, "http") && !equalsIgnoringCase(name, "https")) {
      return std::nullopt;
    }
    rest = target.substr(scheme + 3);
    size_t slash = rest.find_first_of("/?");
    if (authority) *authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (rest.empty() || rest.starts_with('?')) return std::string_view("/");
  }
  return rest.substr(0, rest.find('?'));
}

std::optional<std::string> percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two characters after it: a trailing "%4" fails, while "%41" gives 'A'.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The view points into this thread's buffer, which is rewritten when the second changes, so copy
// the text before keeping it.
std::string_view httpDate() {
  // Formatting a date per response would cost more than the rest of a small answer; the text
  // only changes once a second.
  thread_local std::time_t cachedAt = 0;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != cachedAt) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cachedAt = now;
  }
  return text;
}

std::string_view statusText(int status) {
  namespace bh = boost::beast::http;
  // Beast names unknown codes "<unknown-status>", which becomes an empty view here.
  auto text = bh::obsolete_reason(static_cast<bh::status>(status));
  if (text == "<unknown-status>") return {};
  return {text.data(), text.size()};
}

bool bodyAllowedForStatus(int status) {
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

// A Content-Length set earlier is dropped so that it cannot contradict this body. The body is the
// text plus a newline, so "bad" sends 4 bytes.
void WritePlainError(ResponseWriter& w, int status, std::string_view text) {
  Headers& h = w.Header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

}  // namespace http
