// Health, settings, token and printer endpoints, and the shared way endpoints publish events.
#include <cmath>

#include "httpapi/internal.h"
#include "printer/printer.h"

namespace httpapi {

namespace {

// Drops the fraction of a second; used for startedAt in health and rotatedAt in the token reply.
std::string wholeSecondsUTC(const base::Instant& t) { return t.UTC().TruncateToSeconds().Text(); }

}  // namespace

void Endpoints::handleHealth(http::ResponseWriter& w, http::Request&) const {
  config::Stored settings = deps_.config->Get();
  base::Instant now = base::Instant::Now();
  // Seconds and nanoseconds are subtracted separately: from 10.9s to 12.1s gives 2 + (-0.8) = 1.2,
  // which truncates to 1 below.
  double elapsed = double(now.unixSeconds - deps_.startedAt.unixSeconds) +
                   double(now.nanos - deps_.startedAt.nanos) / 1e9;
  base::json::Value body = base::json::Value::object();
  body["status"] = "ok";
  body["version"] = deps_.version;
  body["startedAt"] = wholeSecondsUTC(deps_.startedAt);
  body["uptimeSeconds"] = int64_t(std::trunc(elapsed));
  body["os"] = "linux";
  body["arch"] = "amd64";
  body["port"] = settings.port;
  body["configPath"] = deps_.configPath;
  // Always null in this handler.
  body["lastError"] = nullptr;
  writeJSON(w, 200, body);
}

void Endpoints::handleGetConfig(http::ResponseWriter& w, http::Request&) const {
  writeJSON(w, 200, config::ToJSON(config::ToView(deps_.config->Get())));
}

void Endpoints::handlePutConfig(http::ResponseWriter& w, http::Request& r) const {
  config::Update update;
  if (base::Error err = decodeJSON(r, update)) {
    writeError(w, 400, "bad_request", err.message());
    return;
  }
  // Update both checks and stores the settings; its error text goes back to the client unchanged.
  auto updated = deps_.config->Update(update);
  if (!updated) {
    writeError(w, 400, "bad_request", updated.error().message());
    return;
  }
  // Published only after a successful update, so subscribers see the settings that were stored.
  publishConfig(*updated);
  writeJSON(w, 200, config::ToJSON(config::ToView(*updated)));
}

void Endpoints::handleRotateToken(http::ResponseWriter& w, http::Request&) const {
  auto rotated = deps_.config->RotateToken();
  if (!rotated) {
    // The cause may name files or system state; the client gets a fixed text.
    writeError(w, 500, "internal_error", "rotate token failed");
    return;
  }
  const config::View& view = rotated->view;
  base::json::Value body = base::json::Value::object();
  body["token"] = rotated->token;
  // A missing fingerprint or rotation time is sent as an empty string, not as null.
  body["tokenFingerprint"] = view.tokenFingerprint.value_or("");
  body["rotatedAt"] = view.tokenRotatedAt ? wholeSecondsUTC(*view.tokenRotatedAt) : "";
  writeJSON(w, 200, body);
}

void Endpoints::publishEvent(const std::string& type, const base::json::Value& fields) const {
  // Without a bus, events are dropped without an error, so callers can publish unconditionally.
  if (!deps_.bus) return;
  base::json::Value data = base::json::Value::object();
  data["type"] = type;
  data["occurredAt"] = base::json::InstantUTC(base::Instant::Now());
  // The fields are copied after type and occurredAt, so a field with either name replaces that
  // value.
  for (auto it = fields.begin(); it != fields.end(); ++it) data[it.key()] = it.value();
  deps_.bus->Publish(type, std::move(data));
}

void Endpoints::publishConfig(const config::Stored& settings) const {
  base::json::Value fields = base::json::Value::object();
  fields["config"] = config::ToJSON(config::ToView(settings));
  publishEvent("config.updated", fields);
}

void Endpoints::handleListPrinters(http::ResponseWriter& w, http::Request& r) const {
  auto printers = deps_.printers->ListPrinters(r.Context());
  if (!printers) {
    writeError(w, 500, "internal_error", printers.error().message());
    return;
  }
  base::json::Value body = base::json::Value::object();
  body["printers"] = printer::ToJSON(*printers);
  writeJSON(w, 200, body);
}

void Endpoints::handleRefreshPrinters(http::ResponseWriter& w, http::Request& r) const {
  // The started event is sent before the refresh runs; if the refresh fails, no completed event
  // follows.
  publishEvent("printer.refresh.started", base::json::Value::object());
  if (base::Error err = deps_.printers->Refresh(r.Context())) {
    writeError(w, 500, "internal_error", err.message());
    return;
  }
  auto printers = deps_.printers->ListPrinters(r.Context());
  base::json::Value fields = base::json::Value::object();
  // If listing fails after a successful refresh, the completed event carries an empty list and the
  // reply is still 202.
  fields["printers"] = printer::ToJSON(printers ? *printers : std::vector<printer::Printer>{});
  publishEvent("printer.refresh.completed", fields);
  writeJSON(w, 202, base::json::Value{{"accepted", true}});
}

}  // namespace httpapi
