// Lifetimes over real sockets: request contexts, the read-header timeout, graceful and forced
// shutdown, and listening sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "http/http.h"
#include "testclient.h"

namespace {

using namespace std::chrono_literals;
using httptest::Client;
using httptest::Header;

// A one-shot signal between a handler and the test.
struct Latch {
  Latch() : Latch(base::Context::WithCancel(base::Context::Background())) {}
  explicit Latch(std::pair<base::Context, base::CancelFunc> p) : ctx(p.first), fire(p.second) {}
  bool Wait(base::Clock::duration d = 5s) const { return ctx.WaitFor(d); }
  base::Context ctx;
  base::CancelFunc fire;
};

// A Shutdown context that ends after `d`.
struct Deadline {
  explicit Deadline(base::Clock::duration d)
      : Deadline(base::Context::WithTimeout(base::Context::Background(), d)) {}
  explicit Deadline(std::pair<base::Context, base::CancelFunc> p)
      : ctx(p.first), cancel(p.second) {}
  ~Deadline() { cancel(); }
  base::Context ctx;
  base::CancelFunc cancel;
};

TEST(RequestContext, EndsWhenClientGoesAway) {
  Latch started, ended;
  httptest::TestServer srv([&](http::ResponseWriter&, http::Request& r) {
    started.fire();
    // Like an event stream with nothing to send: it must notice the client leaving without
    // writing anything.
    if (r.Context().WaitFor(30s)) ended.fire();
  });
  Client c(srv.port);
  c.Send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(started.Wait());
  c.Close();
  EXPECT_TRUE(ended.Wait());
}

TEST(RequestContext, EndsAfterTheHandlerReturned) {
  std::mutex mu;
  std::optional<base::Context> kept;
  httptest::TestServer srv([&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    EXPECT_FALSE(r.Context().Done());
    kept = r.Context();
    (void)w.Write("ok");
  });
  Client c(srv.port);
  EXPECT_EQ(c.Do("GET", "/").body(), "ok");
  std::lock_guard lock(mu);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->WaitFor(5s));
}

TEST(Server, ReadHeaderTimeoutClosesSlowHeadersButNotSlowBodies) {
  httptest::TestServer srv(
      [](http::ResponseWriter& w, http::Request& r) {
        auto body = r.ReadBody(100);
        (void)w.Write(body ? *body : body.error().message());
      },
      http::ServerOptions{200ms});
  {
    Client c(srv.port);
    c.Send("GET / HTTP/1.1\r\nHost: a\r\n");  // the header never ends
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    // Connections waiting for a first or a next request are closed after the same time.
    Client silent(srv.port);
    Client kept(srv.port);
    EXPECT_EQ(kept.Do("POST", "/", "one").body(), "one");
    auto start = base::Clock::now();
    EXPECT_TRUE(kept.PeerClosed());
    EXPECT_TRUE(silent.PeerClosed());
    EXPECT_LT(base::Clock::now() - start, 3s);
  }
  {
    Client c(srv.port);
    c.Send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n");
    std::this_thread::sleep_for(600ms);
    c.Send("hello");
    EXPECT_EQ(c.Read().body(), "hello");
  }
}

TEST(Server, HandlersThatBlockDoNotHoldUpOtherConnections) {
  // More blocked handlers than the threads a pool keeps at least (about one per core).
  const int blockers = int(std::thread::hardware_concurrency()) + 2;
  Latch release;
  std::atomic<int> started{0};
  httptest::TestServer srv([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/block") {
      started.fetch_add(1);
      release.Wait(30s);
    }
    (void)w.Write("done");
  });
  std::vector<std::unique_ptr<Client>> blocked;
  for (int i = 0; i < blockers; ++i) {
    blocked.push_back(std::make_unique<Client>(srv.port));
    blocked.back()->Send("GET /block HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  // Every blocked request got a thread of its own, and a newcomer is still answered.
  auto until = base::Clock::now() + 5s;
  while (started.load() < blockers && base::Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), blockers);
  Client c(srv.port);
  EXPECT_EQ(c.Do("GET", "/").body(), "done");
  release.fire();
  for (auto& b : blocked) EXPECT_EQ(b->Read().body(), "done");
}

int threadCount() {
  return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                           std::filesystem::directory_iterator{}));
}

// A streaming response keeps its thread for as long as its client listens, so the pool starts
// a replacement at once rather than serve everyone else with fewer threads; once the streams
// end, the extra threads leave again.
TEST(Server, StreamsTakeThreadsOfTheirOwnAndGiveThemBack) {
  constexpr int kStreams = 4;
  Latch release;
  std::atomic<int> streaming{0};
  httptest::TestServer srv([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/stream") {
      (void)w.Flush();
      streaming.fetch_add(1);
      release.Wait(30s);
    }
    (void)w.Write("done");
  });
  Client first(srv.port);
  EXPECT_EQ(first.Do("GET", "/").body(), "done");
  const int before = threadCount();

  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<Client>(srv.port));
    streams.back()->Send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  auto until = base::Clock::now() + 5s;
  while (streaming.load() < kStreams && base::Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(streaming.load(), kStreams);
  EXPECT_GE(threadCount(), before + kStreams);
  EXPECT_EQ(first.Do("GET", "/").body(), "done");

  release.fire();
  for (auto& s : streams) EXPECT_NE(s->Read().body().find("done"), std::string::npos);
  // Long enough for a thread the pool may have added meanwhile to retire after idling.
  until = base::Clock::now() + 10s;
  while (threadCount() > before && base::Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(first.Do("GET", "/").body(), "done");
}

TEST(Shutdown, ClosesIdleConnectionsAtOnce) {
  httptest::TestServer srv([](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
  Client used(srv.port);
  EXPECT_EQ(used.Do("GET", "/").body(), "ok");
  Client silent(srv.port);  // connected, never sent a byte

  // Idle connections would otherwise hold the server until the 10 s read-header timeout,
  // past this deadline.
  EXPECT_FALSE(srv.server->Shutdown(Deadline(5s).ctx));
  EXPECT_TRUE(base::Is(srv.JoinServe(), http::ErrServerClosed));
  EXPECT_TRUE(used.PeerClosed());
  EXPECT_TRUE(silent.PeerClosed());
  // Shutting down again is harmless, and so is serving after it.
  EXPECT_FALSE(srv.server->Shutdown(Deadline(1s).ctx));
  auto again = http::Listen("127.0.0.1", 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(base::Is(srv.server->Serve(*again), http::ErrServerClosed));
}

TEST(Shutdown, LetsTheRunningRequestFinish) {
  Latch started;
  httptest::TestServer srv([&](http::ResponseWriter& w, http::Request&) {
    started.fire();
    std::this_thread::sleep_for(300ms);
    (void)w.Write("finished");
  });
  Client c(srv.port);
  c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(started.Wait());
  EXPECT_FALSE(srv.server->Shutdown(Deadline(5s).ctx));
  auto res = c.Read();
  EXPECT_EQ(res.body(), "finished");
  EXPECT_EQ(Header(res, "Connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Shutdown, DeadlineForceClosesStreams) {
  Latch streaming, ended;
  httptest::TestServer srv([&](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    (void)w.Flush();
    streaming.fire();
    r.Context().Wait();
    ended.fire();
  });
  Client c(srv.port);
  c.Send("GET /v1/events HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(streaming.Wait());

  base::Error err = srv.server->Shutdown(Deadline(300ms).ctx);
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
  EXPECT_TRUE(base::Is(srv.JoinServe(), http::ErrServerClosed));
  EXPECT_TRUE(ended.Wait());
  std::string raw = c.ReadAll();
  EXPECT_TRUE(c.closedByPeer);
  EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw;
  // Destroying the server joins every connection thread; a thread still blocked would hang here.
  srv.server.reset();
}

TEST(Listen, PortHeldByALiveListenerFails) {
  auto first = http::Listen("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Addr(), fmt::format("127.0.0.1:{}", first->Port()));
  auto second = http::Listen("127.0.0.1", first->Port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", first->Port()));
}

TEST(Listen, RestartBindsAtOnceAfterServing) {
  uint16_t port;
  {
    httptest::TestServer srv([](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
    port = srv.port;
    // The server closes first, which leaves its side of the connection in TIME_WAIT.
    Client c(srv.port);
    c.Send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.Read().body(), "ok");
    EXPECT_TRUE(c.PeerClosed());
  }
  auto again = http::Listen("127.0.0.1", port);
  EXPECT_TRUE(again) << again.error().message();
}

}  // namespace
