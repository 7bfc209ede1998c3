// A minimal server on the HTTP core for benchmarks: answers "GET /v1/health" with a fixed JSON
// body shaped like the agent's health answer. Usage: hello_server [port] (default 17632).
// SIGINT or SIGTERM shut it down gracefully.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "http/http.h"

namespace {

constexpr std::string_view kBody =
    R"({"status":"ok","version":"0.1.0","startedAt":"2025-01-01T00:00:00Z","uptimeSeconds":0,)"
    R"("os":"linux","arch":"amd64","port":17632,)"
    R"("configPath":"/home/user/.config/Tolvaric/config.json","lastError":null})"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = argc > 1 ? uint16_t(std::atoi(argv[1])) : 17632;

  // Block the stop signals in every thread; one thread waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  http::ServeMux mux;
  mux.Handle("GET /v1/health", [](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    (void)w.Write(kBody);
  });
  auto listener = http::Listen("127.0.0.1", port);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message().c_str());
    return 1;
  }
  http::Server server([&mux](http::ResponseWriter& w, http::Request& r) { mux.ServeHTTP(w, r); });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    auto [ctx, cancel] =
        base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
    (void)server.Shutdown(ctx);
    cancel();
  });
  std::fprintf(stderr, "listening on %s\n", listener->Addr().c_str());
  base::Error err = server.Serve(*listener);
  if (!base::Is(err, http::ErrServerClosed)) {
    std::fprintf(stderr, "serve: %s\n", err.message().c_str());
    std::_Exit(1);
  }
  stopper.join();
  return 0;
}
