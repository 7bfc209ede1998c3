// The server over real sockets: request fields, response framing, keep-alive and pipelining,
// request bodies and malformed input.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http/http.h"
#include "testclient.h"

namespace {

using httptest::Client;
using httptest::Header;

// One handler for every test here, chosen by path.
void handle(http::ResponseWriter& w, http::Request& r) {
  // Two writes with no flush between them; the test expects them joined into one answer whose
  // Content-Length counts both, 6 + 5 = 11.
  if (r.path == "/buffered") {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write("hello ");
    (void)w.Write("world");
  } else if (r.path == "/flushed") {
    // The Content-Length set here is expected to be dropped: after the flush the answer goes out
    // in chunks, one per write.
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Content-Length", "999");  // streaming decides its own framing
    w.WriteHeader(200);
    (void)w.Flush();
    (void)w.Write("one");
    (void)w.Flush();
    (void)w.Write("two");
  } else if (r.path == "/nocontent") {
    // A 204 given a Content-Length and a write; the test expects the answer to carry neither
    // Content-Length nor body, and no X-Unexpected header.
    w.Header().Set("Content-Length", "5");
    w.WriteHeader(204);
    if (!w.Write("body")) w.Header().Set("X-Unexpected", "write accepted");
  } else if (r.path == "/notmodified") {
    w.Header().Set("ETag", "\"v1\"");
    w.WriteHeader(304);
  } else if (r.path == "/injected") {
    // The value holds CR LF followed by a field line; the test expects both characters turned into
    // spaces inside X-Note, giving "a  Set-Cookie: evil=1", and no Set-Cookie field.
    w.Header().Set("X-Note", "a\r\nSet-Cookie: evil=1");
  } else if (r.path == "/echo") {
    // Reads at most 16 bytes. ErrBodyTooLarge maps to 413, any other read error to 400; a good
    // read answers "query:body", e.g. "/echo?2" with "body" gives "2:body".
    auto body = r.ReadBody(16);
    if (!body) {
      int status = base::Is(body.error(), http::ErrBodyTooLarge) ? 413 : 400;
      http::WritePlainError(w, status, body.error().message());
      return;
    }
    (void)w.Write(r.query + ":" + *body);
  } else if (r.path == "/ignore") {
    (void)w.Write("ignored");
  } else {
    // Any other path gets a plain-text 404.
    http::WritePlainError(w, 404, "404 page not found");
  }
}

// Encodes `body` in chunked form with hex sizes: "chunks" in pieces of 4 gives
// "4\r\nchun\r\n2\r\nks\r\n0\r\n\r\n"; an empty body yields only the final "0\r\n\r\n". `piece`
// must be above zero, or the loop never advances.
std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += piece) {
    std::string part = body.substr(i, piece);
    out += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
  }
  return out + "0\r\n\r\n";
}

TEST(Server, FillsRequestFields) {
  struct Seen {
    std::string method, target, path, query, host, remote;
    std::vector<std::string> things;
  };
  std::mutex mu;
  Seen seen;
  // The handler runs on a server thread, so the fields are copied under the mutex and read only
  // after the answer arrives.
  httptest::TestServer srv([&](http::ResponseWriter&, http::Request& r) {
    std::lock_guard lock(mu);
    // The request spells the field "X-Thing" and "x-thing" and both values come back in order, so
    // lookup ignores case.
    seen = {r.method, r.target, r.path, r.query, r.host, r.remoteAddr, r.header.Values("X-THING")};
  });
  Client c(srv.port);
  // The path is percent-decoded ("/a b/c") while the query keeps its escapes ("y=%20").
  c.Send(
      "GET /a%20b/c?x=1&y=%20 HTTP/1.1\r\nHost: example.test:99\r\nX-Thing: one\r\n"
      "x-thing: two\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 200u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/a%20b/c?x=1&y=%20");
    EXPECT_EQ(seen.path, "/a b/c");
    EXPECT_EQ(seen.query, "x=1&y=%20");
    EXPECT_EQ(seen.host, "example.test:99");
    EXPECT_TRUE(seen.remote.starts_with("127.0.0.1:")) << seen.remote;
    EXPECT_EQ(seen.things, (std::vector<std::string>{"one", "two"}));
  }
  // In absolute form the target's authority is the host.
  c.Send("PUT http://other.test/x?y HTTP/1.1\r\nHost: ignored\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 200u);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.host, "other.test");
  EXPECT_EQ(seen.path, "/x");
  EXPECT_EQ(seen.query, "y");
}

TEST(Server, BufferedAnswerHasContentLength) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  auto res = c.Do("GET", "/buffered");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(Header(res, "Content-Length"), "11");
  EXPECT_EQ(Header(res, "Transfer-Encoding"), "");
  EXPECT_EQ(Header(res, "Content-Type"), "text/plain");
  // Only the suffix is checked, since the date itself changes.
  EXPECT_TRUE(Header(res, "Date").ends_with(" GMT"));
  EXPECT_EQ(res.body(), "hello world");
}

TEST(Server, FlushSwitchesToChunks) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  // Connection: close lets ReadAll read up to the server's close, because the chunked body alone
  // ends only at its zero chunk.
  c.Send("GET /flushed HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string raw = c.ReadAll();
  EXPECT_TRUE(c.closedByPeer);
  auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << raw;
  // Keeping two bytes past the split keeps the last field's CR LF, so the search for
  // "Transfer-Encoding: chunked\r\n" holds even when it is the last field.
  std::string head = raw.substr(0, split + 2);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  // Each write after a flush becomes its own chunk, "3\r\none\r\n" then "3\r\ntwo\r\n", ended by
  // the zero chunk.
  EXPECT_EQ(raw.substr(split + 4), "3\r\none\r\n3\r\ntwo\r\n0\r\n\r\n");
}

TEST(Server, StatusesWithoutBodySendNoLength) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  auto noContent = c.Do("GET", "/nocontent");
  EXPECT_EQ(noContent.result_int(), 204u);
  EXPECT_EQ(Header(noContent, "Content-Length"), "");
  EXPECT_EQ(Header(noContent, "X-Unexpected"), "");
  auto notModified = c.Do("GET", "/notmodified");
  EXPECT_EQ(notModified.result_int(), 304u);
  EXPECT_EQ(Header(notModified, "ETag"), "\"v1\"");
  EXPECT_EQ(Header(notModified, "Content-Length"), "");
  // A stray body byte would have broken this next answer.
  EXPECT_EQ(c.Do("GET", "/buffered").body(), "hello world");
}

TEST(Server, HeaderValuesCannotStartNewFields) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  auto res = c.Do("GET", "/injected");
  EXPECT_EQ(Header(res, "Set-Cookie"), "");
  EXPECT_EQ(Header(res, "X-Note"), "a  Set-Cookie: evil=1");
}

TEST(Server, Http10ClosesUnlessKeepAliveAsked) {
  httptest::TestServer srv(handle);
  {
    Client c(srv.port);
    // HTTP/1.0 without a Connection field: the answer says close and the server closes.
    c.Send("GET /buffered HTTP/1.0\r\n\r\n");
    auto res = c.Read();
    EXPECT_EQ(res.body(), "hello world");
    EXPECT_EQ(Header(res, "Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    Client c(srv.port);
    // With keep-alive asked, the answer echoes "keep-alive" and a second request works on the same
    // socket.
    c.Send("GET /buffered HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(Header(c.Read(), "Connection"), "keep-alive");
    c.Send("GET /buffered HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(c.Read().body(), "hello world");
  }
  {
    // No chunks for HTTP/1.0: the streamed body ends with the connection.
    Client c(srv.port);
    c.Send("GET /flushed HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    std::string raw = c.ReadAll();
    EXPECT_TRUE(c.closedByPeer);
    EXPECT_EQ(raw.find("chunked"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\nonetwo")) << raw;
  }
}

TEST(Server, PipelinedRequestsAnsweredInOrderOnOneConnection) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  // Four requests in one write, covering no body, a Content-Length body, a chunked body (pieces of
  // 4 and 2 bytes) and a closing request; the answers must come back in this order.
  c.Send(
      "GET /echo?1 HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /echo?2 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody"
      "POST /echo?3 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
      chunked("chunks", 4) + "GET /echo?4 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.Read().body(), "1:");
  EXPECT_EQ(c.Read().body(), "2:body");
  EXPECT_EQ(c.Read().body(), "3:chunks");
  auto last = c.Read();
  EXPECT_EQ(last.body(), "4:");
  // The last request asked for close, so the server closes after answering it.
  EXPECT_EQ(Header(last, "Connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Server, LongPipelineIsAnsweredInFull) {
  // More requests than a thread serves in one turn, all arriving at once: the rest are already
  // buffered, so no poll event would announce them.
  httptest::TestServer srv(handle);
  Client c(srv.port);
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += fmt::format("GET /echo?{} HTTP/1.1\r\nHost: a\r\n\r\n", i);
  c.Send(batch);
  // ASSERT stops at the first wrong answer, since every later Read would then be out of step.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c.Read().body(), fmt::format("{}:", i));
}

TEST(Server, RequestsArrivingInPiecesAreAssembled) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  // Each piece is read as it arrives and the connection waits for the next without a thread.
  for (std::string_view piece : {"GET /echo?1 HT", "TP/1.1\r\nHo", "st: a\r\n", "\r\n"}) {
    c.Send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(c.Read().body(), "1:");
  // The body's last two bytes arrive in the same write as the next request's start, so the server
  // must end the body at Content-Length 4 and keep "GET /echo?3 ..." for the next request.
  c.Send("POST /echo?2 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbo");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  c.Send("dyGET /echo?3 HTTP/1.1\r\nHost: a\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  c.Send("\r\n");
  EXPECT_EQ(c.Read().body(), "2:body");
  EXPECT_EQ(c.Read().body(), "3:");
}

TEST(Server, ManyConnectionsAtOnce) {
  httptest::TestServer srv(handle);
  constexpr int kClients = 16, kRequests = 50;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // Each of the 16 threads has its own connection and sends 50 requests one after another; the
    // expected body "n:i-n" is unique per request, so an answer crossed between connections is not
    // counted.
    clients.emplace_back([&, i] {
      Client c(srv.port);
      for (int n = 0; n < kRequests; ++n) {
        std::string body = fmt::format("{}-{}", i, n);
        if (c.Do("POST", fmt::format("/echo?{}", n), body).body() ==
            fmt::format("{}:{}", n, body)) {
          answered.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  // 16 × 50 = 800 answers expected.
  EXPECT_EQ(answered.load(), kClients * kRequests);
}

TEST(Server, BodyLimitAllowsExactlyTheLimit) {
  httptest::TestServer srv(handle);
  struct Case {
    bool chunked;
    size_t size;
    unsigned status;
  };
  // The handler's limit is 16 bytes, so 16 passes and 17 fails in both framings; chunked in pieces
  // of 5, 17 bytes is 5+5+5+2, and a size of 0 sends only the zero chunk.
  for (Case tc : {Case{false, 16, 200}, Case{false, 17, 413}, Case{true, 16, 200},
                  Case{true, 17, 413}, Case{true, 0, 200}}) {
    SCOPED_TRACE(fmt::format("chunked={} size={}", tc.chunked, tc.size));
    std::string body(tc.size, 'b');
    Client c(srv.port);
    if (tc.chunked) {
      c.Send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked(body, 5));
    } else {
      c.Send(fmt::format("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: {}\r\n\r\n{}",
                         body.size(), body));
    }
    auto res = c.Read();
    EXPECT_EQ(res.result_int(), tc.status);
    if (tc.status == 200) {
      EXPECT_EQ(res.body(), ":" + body);
      // A second request on the same connection shows the whole body was consumed.
      EXPECT_EQ(c.Do("GET", "/echo?again").body(), "again:");
    } else {
      // The error's message plus a newline, followed by a close.
      EXPECT_EQ(res.body(), "http: request body too large\n");
      EXPECT_EQ(Header(res, "Connection"), "close");
      EXPECT_TRUE(c.PeerClosed());
    }
  }
}

TEST(Server, UnreadBodyIsDroppedOrClosesTheConnection) {
  httptest::TestServer srv(handle);
  {
    Client c(srv.port);
    // /ignore never reads the body: 1000 bytes by length and 3000 chunked in 700-byte pieces are
    // read past, so the next request on the connection still works.
    EXPECT_EQ(c.Do("POST", "/ignore", std::string(1000, 'x')).body(), "ignored");
    c.Send("POST /ignore HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(std::string(3000, 'y'), 700));
    EXPECT_EQ(c.Read().body(), "ignored");
    EXPECT_EQ(c.Do("GET", "/echo?next").body(), "next:");
  }
  {
    // Too much to read through: answered, then closed.
    Client c(srv.port);
    // 512 << 10 is 524288 bytes, more than the server reads past, so it answers and closes.
    std::string big(512 << 10, 'z');
    // Sent from another thread so the answer can be read while the send may still be blocked on a
    // full socket buffer.
    std::thread sender([&] {
      c.Send(fmt::format("POST /ignore HTTP/1.1\r\nHost: a\r\nContent-Length: {}\r\n\r\n{}",
                         big.size(), big));
    });
    auto res = c.Read();
    sender.join();
    EXPECT_EQ(res.body(), "ignored");
    EXPECT_EQ(Header(res, "Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
}

TEST(Server, ExpectContinueGetsGoAheadWhenBodyIsRead) {
  httptest::TestServer srv(handle);
  Client c(srv.port);
  // Only the headers go first; the body is sent once the interim 100 arrives, which happens when
  // the handler reads the body.
  c.Send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 100u);
  c.Send("hello");
  EXPECT_EQ(c.Read().body(), ":hello");
}

TEST(Server, MalformedRequestsGetAnErrorAndClose) {
  httptest::TestServer srv(handle);
  struct Case {
    std::string name, input;
    unsigned status;
  };
  const Case cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"no host", "GET /buffered HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /buffered HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad length", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: nope\r\n\r\n", 400},
      {"length and chunked",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"relative target", "GET buffered HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"version 2", "GET /buffered HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"bad version", "GET /buffered HTTX/1.1\r\nHost: a\r\n\r\n", 400},
      {"header too large",
       "GET /buffered HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(3 << 19, 'a') + "\r\n\r\n",
       431},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new connection per case, since each malformed input ends with a close.
    Client c(srv.port);
    // Sent from another thread because the server may answer and stop reading before a large input
    // is fully written.
    std::thread sender([&] { c.Send(tc.input); });
    auto res = c.Read();
    sender.join();
    EXPECT_EQ(res.result_int(), tc.status);
    EXPECT_EQ(Header(res, "Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
  // The server is still fine.
  Client c(srv.port);
  // A new connection after all the errors is still served.
  EXPECT_EQ(c.Do("GET", "/buffered").body(), "hello world");
}

}  // namespace
