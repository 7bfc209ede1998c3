// The layers in front of the endpoints: loopback host check, origin layer and token check.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/crypto.h"
#include "httpapi/internal.h"

namespace httpapi {

namespace {

// Lengths are compared first, so strings of different length never reach the byte loop. Each byte
// is cast to unsigned char before std::tolower, which keeps bytes above 0x7F in the range that
// function accepts.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The caller's exact origin is echoed rather than "*", because browsers ignore a wildcard when
// credentials are allowed. "Vary: Origin" keeps caches from reusing one origin's answer for
// another. Max-Age lets a browser reuse the preflight result for 600 seconds.
void setCorsHeaders(http::Headers& h, const std::string& origin) {
  h.Set("Access-Control-Allow-Origin", origin);
  h.Set("Vary", "Origin");
  h.Set("Access-Control-Allow-Credentials", "true");
  h.Set("Access-Control-Allow-Headers", "Authorization, Content-Type, If-None-Match");
  h.Set("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
  h.Set("Access-Control-Max-Age", "600");
}

}  // namespace

// The host is split into a name and an optional port. "localhost:8080" with port 8080 becomes name
// "localhost" and port text ":8080", and passes. A host with no port passes whatever `port` is.
bool isLoopbackHost(std::string_view host, uint16_t port) {
  std::string_view name = host;
  std::string_view portText;
  if (name.starts_with('[')) {
    size_t close = name.find(']');
    if (close == name.npos) return false;
    portText = name.substr(close + 1);
    // The brackets stay in the name, so "[::1]:80" is compared as "[::1]".
    name = name.substr(0, close + 1);
  } else if (size_t colon = name.rfind(':'); colon != name.npos) {
    portText = name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!portText.empty()) {
    // Anything after ']' other than a colon, as in "[::1]x", is refused.
    if (portText.front() != ':') return false;
    portText.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars must consume all of the port text. So "localhost:" (empty port), "localhost:80x"
    // and "localhost:+80" are all refused.
    if (ec != std::errc() || end != portText.data() + portText.size() || value != port) return false;
  }
  // Only one trailing dot is dropped: "localhost." passes, "localhost.." does not.
  if (name.ends_with('.')) name.remove_suffix(1);
  return equalsIgnoringCase(name, "127.0.0.1") || equalsIgnoringCase(name, "localhost") ||
         equalsIgnoringCase(name, "[::1]");
}

http::Handler requireLoopbackHost(uint16_t port, http::Handler next) {
  return [port, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!isLoopbackHost(r.host, port)) {
      http::WritePlainError(w, 421, "421 misdirected request");
      return;
    }
    next(w, r);
  };
}

bool originAllowed(const std::string& origin, const std::vector<std::string>& allowed) {
  // The desktop shell is always admitted, even when the settings no longer list it.
  for (const auto& o : config::DesktopOrigins()) {
    if (o == origin) return true;
  }
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

// origins() is called on every request, so changed settings apply to the next request.
http::Handler corsMiddleware(OriginSource origins, http::Handler next) {
  return [origins = std::move(origins), next = std::move(next)](http::ResponseWriter& w,
                                                                http::Request& r) {
    std::string origin = r.header.Get("Origin");
    // Requests without an Origin header get no CORS headers at all.
    if (origin.empty()) {
      next(w, r);
      return;
    }
    if (originAllowed(origin, origins())) setCorsHeaders(w.Header(), origin);
    // Every preflight that carries an Origin gets 204 without reaching `next`. A disallowed origin
    // gets no Allow headers, so the browser refuses the real request. Non-OPTIONS requests from
    // such an origin still run; the browser just cannot read the answer.
    if (r.method == "OPTIONS") {
      w.WriteHeader(204);
      return;
    }
    next(w, r);
  };
}

http::Handler requireToken(std::function<std::string()> tokenSource, http::Handler next) {
  return [tokenSource = std::move(tokenSource), next = std::move(next)](http::ResponseWriter& w,
                                                                        http::Request& r) {
    static constexpr std::string_view kScheme = "Bearer ";
    // The token is fetched per request, so a rotated token takes effect at once. An empty token
    // makes every request fail.
    std::string token = tokenSource();
    std::string auth = r.header.Get("Authorization");
    // The "Bearer " prefix is matched case-sensitively, including its single space.
    bool ok = !token.empty() && auth.starts_with(kScheme) &&
              base::ConstantTimeEqual(std::string_view(auth).substr(kScheme.size()), token);
    if (!ok) {
      writeError(w, 401, "unauthorized", "a valid access token is required");
      return;
    }
    next(w, r);
  };
}

}  // namespace httpapi
