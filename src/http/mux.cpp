// The pattern router. Handle is called while building the handler, before serving; ServeHTTP
// then runs on any number of connection threads at once and only reads the route table.
#include <algorithm>

#include "http/internal.h"

namespace http {

namespace {

bool isWildcard(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "/v1/jobs/x" → {"v1", "jobs", "x"}. Each segment is decoded on its own, so an escaped slash
// stays inside its segment instead of changing which route matches.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
  std::vector<std::string> out;
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.find('%') == std::string_view::npos) {
      out.emplace_back(segment);
    } else {
      auto decoded = percentDecode(segment);
      if (!decoded) return std::nullopt;
      out.push_back(std::move(*decoded));
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool methodMatches(const std::string& routeMethod, const std::string& method) {
  return routeMethod.empty() || routeMethod == method || (routeMethod == "GET" && method == "HEAD");
}

}  // namespace

void ServeMux::Handle(std::string pattern, Handler handler) {
  Route route;
  std::string_view path = pattern;
  if (size_t space = path.find(' '); space != std::string_view::npos) {
    route.method = std::string(path.substr(0, space));
    path = path.substr(path.find_first_not_of(' ', space));
  }
  route.segments = splitPath(path).value_or(std::vector<std::string>{});
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) const {
  auto raw = rawPath(r.target, nullptr);
  auto segments = raw ? splitPath(*raw) : std::nullopt;
  if (!segments) {
    WritePlainError(w, 404, "404 page not found");
    return;
  }

  // A literal segment beats a wildcard at the first place where two matching routes differ;
  // then a route for this very method beats GET answering HEAD, which beats a route for any.
  const Route* best = nullptr;
  auto rank = [&](const Route& route) {
    std::vector<int> key;
    for (const auto& s : route.segments) key.push_back(isWildcard(s) ? 0 : 1);
    key.push_back(route.method == r.method ? 2 : route.method.empty() ? 0 : 1);
    return key;
  };
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (route.segments.size() != segments->size()) continue;
    bool match = true;
    for (size_t i = 0; i < segments->size() && match; ++i) {
      const std::string& want = route.segments[i];
      const std::string& got = (*segments)[i];
      match = isWildcard(want) ? !got.empty() : want == got;
    }
    if (!match) continue;
    if (!methodMatches(route.method, r.method)) {
      allowed.push_back(route.method);
      if (route.method == "GET") allowed.push_back("HEAD");
      continue;
    }
    if (!best || rank(route) > rank(*best)) best = &route;
  }

  if (!best) {
    if (allowed.empty()) {
      WritePlainError(w, 404, "404 page not found");
      return;
    }
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    w.Header().Set("Allow", allow);
    WritePlainError(w, 405, "Method Not Allowed");
    return;
  }
  for (size_t i = 0; i < segments->size(); ++i) {
    const std::string& want = best->segments[i];
    if (isWildcard(want)) r.SetPathValue(want.substr(1, want.size() - 2), (*segments)[i]);
  }
  best->handler(w, r);
}

}  // namespace http
