/*
 * Tests two request checks from the HTTP API's internal header. One compares a Host value with
 * loopback names and the listener's port. The other compares an Origin against an allow list.
 */
#include <gtest/gtest.h>

#include "httpapi/internal.h"

// Names match without regard to case and may end in one dot, and the port may be left out. A
// different port, a bare or non-numeric port, trailing text, a doubled dot or a non-loopback
// address fails.
TEST(LoopbackHost, AcceptsOnlyLoopbackNamesOnTheListenerPort) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:17632", true},  {"localhost:17632", true}, {"LOCALHOST:17632", true},
      {"localhost.:17632", true}, {"[::1]:17632", true},     {"127.0.0.1", true},
      {"localhost", true},        {"[::1]", true},           {"localhost.", true},
      {"127.0.0.1:17633", false}, {"evil.test:17632", false}, {"evil.test", false},
      {"", false},                {"localhost..", false},    {"127.0.0.2:17632", false},
      {"localhost:", false},      {"localhost:abc", false},  {"[::1]17632", false},
      {"localhost:017632x", false}, {"127.0.0.1.evil.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(httpapi::isLoopbackHost(c.host, 17632), c.ok) << c.host;
}

TEST(Origins, ExactMatchAndDesktopShellAlways) {
  std::vector<std::string> allowed = {"http://localhost:5175"};
  EXPECT_TRUE(httpapi::originAllowed("http://localhost:5175", allowed));
  // These two fixed origins pass even with an empty allow list.
  EXPECT_TRUE(httpapi::originAllowed("tauri://localhost", {}));
  EXPECT_TRUE(httpapi::originAllowed("https://tauri.localhost", {}));
  // Matching is byte for byte, so a trailing slash, an upper-case scheme or a different or missing
  // port fails, as do "null" and the empty string.
  for (const char* other : {"http://localhost:5175/", "HTTP://localhost:5175", "http://localhost:80",
                            "http://localhost", "null", ""}) {
    EXPECT_FALSE(httpapi::originAllowed(other, allowed)) << other;
  }
}
