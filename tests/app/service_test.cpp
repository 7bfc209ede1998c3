// The service host: construction, start-up status, bind failures and shutdown.
#include <gtest/gtest.h>

#include "http/http.h"
#include "support/httpclient.h"
#include "support/service.h"

using namespace std::chrono_literals;
using testsupport::RunningService;

TEST(Service, FakeModeIsReadyAtOnceAndLogsItsSteps) {
  RunningService svc;
  EXPECT_EQ(svc.service->StartupStatus(), (std::pair<std::string, bool>{"就绪", true}));
  EXPECT_EQ(svc.service->Addr(), "127.0.0.1:" + std::to_string(svc.port));
  std::string log = svc.log->text();
  for (const char* msg : {"msg=\"config loaded\"", "msg=\"using fake providers (forced)\"",
                          "msg=\"providers ready\"", "msg=\"http bound\""}) {
    EXPECT_NE(log.find(msg), std::string::npos) << msg << "\n" << log;
  }
  EXPECT_NE(log.find("tokenConfigured=true"), std::string::npos);
}

// Binding to port 0 lets the OS pick a free port, and holder keeps that port open. A settings file
// that names it makes New fail with a bind error that starts with the address, and the failure is
// logged at ERROR.
TEST(Service, PortInUseFailsTheStart) {
  auto holder = http::Listen("127.0.0.1", 0);
  ASSERT_TRUE(holder);
  testsupport::TempDir dir;
  std::string path = testsupport::WriteSettings(dir, holder->Port(), std::string(64, 'b'));
  auto log = std::make_shared<testsupport::CapturingLogger>();
  auto s = app::Service::New(base::Context::Background(), "v", path, log, app::FakeMode::On);
  ASSERT_FALSE(s);
  std::string want = "bind 127.0.0.1:" + std::to_string(holder->Port()) + ": ";
  EXPECT_EQ(s.error().message().rfind(want, 0), 0u) << s.error().message();
  EXPECT_NE(log->text().find("level=ERROR msg=\"failed to bind\""), std::string::npos);
}

// An out-of-range port in the settings file makes New fail with the config error under two
// prefixes, and the file is left unchanged. A null logger is passed here.
TEST(Service, BadSettingsFileStopsTheStart) {
  testsupport::TempDir dir;
  std::string path = dir / "config.json";
  testsupport::WriteFile(path, R"({"port":80})");
  auto s = app::Service::New(base::Context::Background(), "v", path, nullptr, app::FakeMode::On);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "load config: invalid config: port 80 out of range [1024, 65535]");
  EXPECT_EQ(testsupport::ReadFile(path), R"({"port":80})");
}

// With fake mode off, start-up finishes in the background, so the status is polled for up to 200 x
// 5 ms = 1 s until its flag is true. Here the PDF engine fails to initialise, so the final text
// reports that PDF printing is unavailable, and the failure is logged.
TEST(Service, WithoutThePdfEngineStartUpEndsUnavailable) {
  RunningService svc(app::FakeMode::Off);
  for (int i = 0; i < 200 && !svc.service->StartupStatus().second; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(svc.service->StartupStatus(),
            (std::pair<std::string, bool>{"打印引擎初始化失败，PDF 打印不可用", true}));
  EXPECT_NE(svc.log->text().find("pdfium init failed; PDF printing unavailable"), std::string::npos);
}

// An open event stream keeps Shutdown waiting until the 200 ms context expires. Shutdown then
// returns a deadline error after at least 150 ms and logs a WARN. Serve returns as well, so the
// serving thread can be joined.
TEST(Service, ShutdownWaitsForOpenStreamsUntilTheDeadline) {
  RunningService svc;
  testsupport::EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 200ms);
  auto start = std::chrono::steady_clock::now();
  base::Error err = svc.service->Shutdown(ctx);
  cancel();
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_NE(svc.log->text().find("level=WARN msg=\"graceful shutdown failed\""), std::string::npos);
  svc.serving.join();  // Serve has returned
}
