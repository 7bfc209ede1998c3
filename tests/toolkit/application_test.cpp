#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "toolkit_test_util.h"

namespace {

using namespace toolkit_test;

TEST(Application, PostAndQuitFromAnotherThreadRunOnTheUIThread) {
  toolkit::Application app(headless());
  auto ui = std::this_thread::get_id();
  std::vector<std::string> order;  // written on the UI thread only
  bool allOnUI = true;
  app.SetWhenReady([&] {
    order.push_back("ready");
    allOnUI &= std::this_thread::get_id() == ui;
  });
  app.AddBeforeQuitListener([&](toolkit::QuitEvent&) {
    order.push_back("before-quit");
    allOnUI &= std::this_thread::get_id() == ui;
  });
  // Queued before the loop runs: kept, and run after the ready hook.
  ASSERT_TRUE(app.Post([&] { order.push_back("early"); }));

  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      app.Post([&, i] {
        order.push_back(std::to_string(i));
        allOnUI &= std::this_thread::get_id() == ui;
      });
    }
    app.Quit();
  });
  QuitGuard guard(app);
  base::Error err = app.Run();
  worker.join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(allOnUI);

  std::vector<std::string> want = {"ready", "early"};
  for (int i = 0; i < 50; ++i) want.push_back(std::to_string(i));
  want.push_back("before-quit");
  EXPECT_EQ(order, want);

  // After the loop: posts are refused and dropped, quitting again does nothing, no second run.
  bool ran = false;
  EXPECT_FALSE(app.Post([&] { ran = true; }));
  app.Quit();
  EXPECT_TRUE(app.Run());
  EXPECT_FALSE(ran);
}

TEST(Application, BeforeQuitListenerCanKeepTheApplicationRunning) {
  toolkit::Application app(headless());
  int firstCalls = 0, secondCalls = 0;
  app.AddBeforeQuitListener([&](toolkit::QuitEvent& e) {
    if (++firstCalls == 1) {
      e.PreventDefault();
      app.Post([&] { app.Quit(); });  // the loop is still alive: quit for real next round
    }
  });
  app.AddBeforeQuitListener([&](toolkit::QuitEvent&) { ++secondCalls; });
  app.Quit();  // before Run: remembered
  QuitGuard guard(app);
  EXPECT_FALSE(app.Run());
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(secondCalls, 2);  // a prevented quit still reaches every listener
}

TEST(Application, SetNameAndBackend) {
  toolkit::Application app(headless());
  app.SetName("Merivane");
  EXPECT_EQ(app.Name(), "Merivane");
  EXPECT_EQ(app.ActiveBackend(), toolkit::BackendKind::Headless);
}

// A headless application in a child process: the signal goes through the before-quit listeners
// and Run ends without error, so the process exits 0.
class HeadlessSignal : public testing::TestWithParam<int> {};

TEST_P(HeadlessSignal, QuitsThroughTheBeforeQuitPath) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = forkChild([&] {
    ::close(fds[0]);
    toolkit::Application app(headless());
    app.SetWhenReady([&] { (void)!::write(fds[1], "R", 1); });
    app.AddBeforeQuitListener([&](toolkit::QuitEvent&) { (void)!::write(fds[1], "Q", 1); });
    base::Error err = app.Run();
    return err ? 3 : 0;
  });
  ::close(fds[1]);
  ASSERT_EQ(readByte(fds[0]), 'R');
  ::kill(pid, GetParam());
  EXPECT_EQ(readByte(fds[0]), 'Q');
  EXPECT_EQ(waitExit(pid), 0);
  ::close(fds[0]);
}

std::string signalName(const testing::TestParamInfo<int>& p) {
  return p.param == SIGTERM ? "SIGTERM" : "SIGINT";
}
INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignal, testing::Values(SIGTERM, SIGINT), signalName);

}  // namespace
