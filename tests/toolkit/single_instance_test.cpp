#include "toolkit/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "toolkit_test_util.h"

namespace {

using namespace toolkit_test;

struct Received {
  std::mutex mu;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> dirs;
  std::vector<bool> onUIThread;
};

// Records every hand-over the application's listener sees and quits after `quitAfter` of them.
void listen(toolkit::Application& app, Received& got, size_t quitAfter) {
  auto ui = std::this_thread::get_id();
  app.AddSecondInstanceListener([&app, &got, ui, quitAfter](const auto& args, const auto& dir) {
    std::lock_guard lock(got.mu);
    got.args.push_back(args);
    got.dirs.push_back(dir);
    got.onUIThread.push_back(std::this_thread::get_id() == ui);
    if (got.args.size() == quitAfter) app.Quit();
  });
}

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstanceLock, SecondProcessHandsOverArgsAndFolderAndIsRefused) {
  RuntimeDirEnv env;
  toolkit::Application first(headless());
  ASSERT_TRUE(first.RequestSingleInstanceLock());
  EXPECT_TRUE(first.RequestSingleInstanceLock());  // the first answer again
  Received got;
  listen(first, got, 1);

  std::string childDir = env.path + "/work dir";
  std::filesystem::create_directory(childDir);
  const std::vector<std::string> args = {"merivane", "--flag", "two words", "\xff\xfe", ""};
  pid_t pid = forkChild([&] {
    if (::chdir(childDir.c_str()) != 0) return 10;
    toolkit::Application second(headless(args));
    return second.RequestSingleInstanceLock() ? 1 : 0;
  });
  {
    QuitGuard guard(first);
    EXPECT_FALSE(first.Run());
  }
  EXPECT_EQ(waitExit(pid), 0) << "the second start must be refused";
  ASSERT_EQ(got.args.size(), 1u);
  EXPECT_EQ(got.args[0], args);
  EXPECT_EQ(got.dirs[0], std::filesystem::canonical(childDir).string());
  EXPECT_TRUE(got.onUIThread[0]);

  // Only the user can reach the socket.
  struct stat st {};
  ASSERT_EQ(::stat((env.path + "/merivane.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstanceLock, CrashedInstanceDoesNotBlockTheNextStart) {
  RuntimeDirEnv env;
  // The child takes the lock and dies without any clean-up, leaving its socket file behind.
  pid_t pid = forkChild([] {
    toolkit::Application crashed(headless());
    if (!crashed.RequestSingleInstanceLock()) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(waitExit(pid), -1);
  ASSERT_TRUE(std::filesystem::exists(env.path + "/merivane.sock"));

  toolkit::Application next(headless());
  ASSERT_TRUE(next.RequestSingleInstanceLock());
  Received got;
  listen(next, got, 1);
  // The new owner really listens: a later start is handed over to it.
  std::thread later([] {
    toolkit::Application third(headless({"merivane", "third"}));
    EXPECT_FALSE(third.RequestSingleInstanceLock());
  });
  {
    QuitGuard guard(next);
    EXPECT_FALSE(next.Run());
  }
  later.join();
  ASSERT_EQ(got.args.size(), 1u);
  EXPECT_EQ(got.args[0], (std::vector<std::string>{"merivane", "third"}));
}

TEST(SingleInstanceLock, LockIsFreeAgainOnceTheOwnerIsGone) {
  RuntimeDirEnv env;
  {
    toolkit::Application first(headless());
    ASSERT_TRUE(first.RequestSingleInstanceLock());
  }
  EXPECT_FALSE(std::filesystem::exists(env.path + "/merivane.sock"));
  toolkit::Application again(headless());
  EXPECT_TRUE(again.RequestSingleInstanceLock());
}

TEST(SingleInstanceLock, ServerSurvivesBadAndSilentClients) {
  RuntimeDirEnv env;
  toolkit::Application owner(headless());
  ASSERT_TRUE(owner.RequestSingleInstanceLock());
  Received got;
  listen(owner, got, 1);
  const std::string sock = env.path + "/merivane.sock";

  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string bad[] = {
      be32(0xffffffff),                      // announces more than the limit
      be32(8) + be32(0x7fffffff) + be32(0),  // argument count the body cannot hold
      be32(10) + be32(0) + be32(1) + "/x",   // fine but for a trailing byte
      be32(100) + "short",                   // sender hangs up before the end
  };
  for (const auto& msg : bad) {
    int fd = connectTo(sock);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    ::shutdown(fd, SHUT_WR);
    char ack;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << "no answer for a refused message";
    ::close(fd);
  }
  // A client that connects and says nothing holds the server only for a bounded time; a real
  // start behind it still gets through.
  int silent = connectTo(sock);
  ASSERT_GE(silent, 0);
  std::thread later([] {
    toolkit::Application second(headless({"merivane", "after"}));
    EXPECT_FALSE(second.RequestSingleInstanceLock());
  });
  {
    QuitGuard guard(owner);
    EXPECT_FALSE(owner.Run());
  }
  later.join();
  ::close(silent);
  ASSERT_EQ(got.args.size(), 1u);
  EXPECT_EQ(got.args[0], (std::vector<std::string>{"merivane", "after"}));
}

}  // namespace
