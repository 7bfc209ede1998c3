// Shared pieces of the HTTP API layer: JSON answers and bodies, the access layers and the
// endpoint object. Everything here is called on connection threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "httpapi/httpapi.h"

namespace httpapi {

inline constexpr size_t kMaxBodyBytes = 6 << 20;

// Sets Content-Type "application/json", sends `status` and, when given, the value followed by
// one newline. Write failures are ignored: the status is already sent.
void writeJSON(http::ResponseWriter& w, int status, const std::optional<base::json::Value>& value);
// The same for a body already written as one line of JSON text.
void writeJSONText(http::ResponseWriter& w, int status, std::string text);
// The error body {"code":…,"message":…}.
void writeError(http::ResponseWriter& w, int status, std::string_view code, std::string_view message);

// Reads the request body (at most 6 MiB) as exactly one JSON value.
// Errors: "invalid JSON body: <cause>" or "unexpected trailing data in body".
base::Error decodeJSONValue(http::Request& r, base::json::Value& out, bool& trailing);

// Decodes the body strictly into a record (unknown keys are errors).
template <base::json::Record R>
base::Error decodeJSON(http::Request& r, R& out) {
  base::json::Value v;
  bool trailing = false;
  if (base::Error err = decodeJSONValue(r, v, trailing)) return err;
  if (base::Error err = base::json::ReadValue(v, out, base::json::Mode::Strict)) {
    return base::Errorf("invalid JSON body: {}", err);
  }
  if (trailing) return base::Error::New("unexpected trailing data in body");
  return {};
}

// The first value of `key` in a URL query, percent-decoded ("+" reads as a space); empty when
// absent.
std::string queryValue(std::string_view query, std::string_view key);

using OriginSource = std::function<std::vector<std::string>()>;

bool originAllowed(const std::string& origin, const std::vector<std::string>& allowed);
http::Handler corsMiddleware(OriginSource origins, http::Handler next);
http::Handler requireToken(std::function<std::string()> tokenSource, http::Handler next);
// Answers 421 unless the Host names this machine's loopback interface on `port`, so that a
// page whose host name was rebound to 127.0.0.1 cannot read the API same-origin.
http::Handler requireLoopbackHost(uint16_t port, http::Handler next);
bool isLoopbackHost(std::string_view host, uint16_t port);

// The endpoints over one set of dependencies.
class Endpoints {
 public:
  explicit Endpoints(Deps deps) : deps_(std::move(deps)) {}

  void handleHealth(http::ResponseWriter& w, http::Request& r) const;
  void handleGetConfig(http::ResponseWriter& w, http::Request& r) const;
  void handlePutConfig(http::ResponseWriter& w, http::Request& r) const;
  void handleRotateToken(http::ResponseWriter& w, http::Request& r) const;
  void handleEvents(http::ResponseWriter& w, http::Request& r) const;

  void handleListPrinters(http::ResponseWriter& w, http::Request& r) const;
  void handleRefreshPrinters(http::ResponseWriter& w, http::Request& r) const;

  void handleCreateJob(http::ResponseWriter& w, http::Request& r) const;
  void handleListJobs(http::ResponseWriter& w, http::Request& r) const;
  void handleGetJob(http::ResponseWriter& w, http::Request& r) const;
  void handleCancelJob(http::ResponseWriter& w, http::Request& r) const;

  void handleListFonts(http::ResponseWriter& w, http::Request& r) const;
  void handleGetFont(http::ResponseWriter& w, http::Request& r) const;
  void handleRefreshFonts(http::ResponseWriter& w, http::Request& r) const;
  void handleGetFontFile(http::ResponseWriter& w, http::Request& r) const;

  // Publishes {type, occurredAt, …fields} when there is a bus.
  void publishEvent(const std::string& type, const base::json::Value& fields) const;
  void publishConfig(const config::Stored& settings) const;

  const Deps& deps() const { return deps_; }

 private:
  Deps deps_;
};

}  // namespace httpapi
