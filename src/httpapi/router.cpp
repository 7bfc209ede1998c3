// The route table, the layers around it, and the server-sent event stream.
#include <algorithm>
#include <chrono>

#include "httpapi/internal.h"

namespace httpapi {

struct Server::Impl {
  Endpoints endpoints;
};

// Impl is held through a shared pointer to const so that every handler built in Handler can keep
// it alive by copying the pointer.
Server::Server(Deps deps) : impl_(std::make_shared<const Impl>(Impl{Endpoints(std::move(deps))})) {}

http::Handler Server::Handler(uint16_t port) const {
  auto impl = impl_;
  const Endpoints* e = &impl->endpoints;
  // Each route's handler captures impl, which keeps the Endpoints that e points into alive for as
  // long as the handler exists.
  auto bind = [impl, e](auto method) -> http::Handler {
    return [impl, e, method](http::ResponseWriter& w, http::Request& r) { (e->*method)(w, r); };
  };
  auto config = impl->endpoints.deps().config;
  // The token is fetched through a function on each request, so a rotated token takes effect
  // without rebuilding the routes.
  auto guarded = [&](auto method) {
    return requireToken([config] { return config->Token(); }, bind(method));
  };

  // Routes made with bind are open; routes made with guarded need the token, and that includes
  // every font route, the GET ones too.
  auto mux = std::make_shared<http::ServeMux>();
  mux->Handle("GET /v1/health", bind(&Endpoints::handleHealth));
  mux->Handle("GET /v1/config", bind(&Endpoints::handleGetConfig));
  mux->Handle("GET /v1/printers", bind(&Endpoints::handleListPrinters));
  mux->Handle("GET /v1/jobs", bind(&Endpoints::handleListJobs));
  mux->Handle("GET /v1/jobs/{id}", bind(&Endpoints::handleGetJob));
  mux->Handle("GET /v1/events", bind(&Endpoints::handleEvents));
  mux->Handle("PUT /v1/config", guarded(&Endpoints::handlePutConfig));
  mux->Handle("POST /v1/auth/token/rotate", guarded(&Endpoints::handleRotateToken));
  mux->Handle("POST /v1/printers/refresh", guarded(&Endpoints::handleRefreshPrinters));
  mux->Handle("POST /v1/jobs", guarded(&Endpoints::handleCreateJob));
  mux->Handle("POST /v1/jobs/{id}/cancel", guarded(&Endpoints::handleCancelJob));
  mux->Handle("GET /v1/fonts", guarded(&Endpoints::handleListFonts));
  mux->Handle("POST /v1/fonts/refresh", guarded(&Endpoints::handleRefreshFonts));
  mux->Handle("GET /v1/fonts/{id}", guarded(&Endpoints::handleGetFont));
  mux->Handle("GET /v1/fonts/{id}/file", guarded(&Endpoints::handleGetFontFile));

  http::Handler routed = [mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); };
  // The allowed origins are read from the current settings on each request, the same way as the
  // token.
  OriginSource origins = [config] { return config->Get().allowedOrigins; };
  // From the outside in: the loopback host check, then CORS, then the route table with its
  // per-route token checks.
  return requireLoopbackHost(port, corsMiddleware(std::move(origins), std::move(routed)));
}

void Endpoints::handleEvents(http::ResponseWriter& w, http::Request& r) const {
  if (!w.CanFlush()) {
    writeError(w, 500, "internal_error", "streaming unsupported");
    return;
  }
  if (!deps_.bus) {
    writeError(w, 500, "internal_error", "event bus unavailable");
    return;
  }
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Connection", "keep-alive");
  w.WriteHeader(200);
  // Write and Flush report a failure as a true result; the headers go out before the subscription
  // is taken.
  if (w.Flush()) return;

  auto [subscription, unsubscribe] = deps_.bus->Subscribe();
  base::Context ctx = r.Context();
  // A busy stream writes at most once per kStreamPace, or sooner when half its queue is
  // waiting: the client then wakes once per batch rather than once per event. An event after a
  // quiet spell goes out at once.
  constexpr auto kStreamPace = std::chrono::milliseconds(1);
  // With a bus buffer of 64, a batch is written once 32 events wait; a buffer of 0 or 1 still
  // gives 1.
  const size_t enough = std::max<size_t>(1, deps_.bus->BufferLength() / 2);
  // Starts at the clock's epoch, so the first deadline has already passed and the first event is
  // written at once.
  std::chrono::steady_clock::time_point lastWrite;
  std::string frames;
  for (;;) {
    auto events = subscription.NextBatch(ctx, lastWrite + kStreamPace, enough);
    // An empty batch ends the stream, and the subscription is released after the loop.
    if (events.empty()) break;
    frames.clear();
    for (const auto& e : events) {
      frames += "event: ";
      frames += e.type;
      frames += "\ndata: ";
      frames += e.data.Text();  // written once per event, shared by every stream
      frames += "\n\n";
    }
    if (w.Write(frames) || w.Flush()) break;
    lastWrite = std::chrono::steady_clock::now();
  }
  unsubscribe();
}

}  // namespace httpapi
