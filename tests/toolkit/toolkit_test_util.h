// Helpers for the toolkit tests: an isolated runtime folder and forked child processes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit_test {

// A fresh private folder used as $XDG_RUNTIME_DIR for the test's lifetime; forked children
// inherit it.
struct RuntimeDirEnv {
  std::string path;
  RuntimeDirEnv() {
    char tmpl[] = "/tmp/merivane-toolkit-XXXXXX";
    path = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDirEnv() {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline toolkit::Options headless(std::vector<std::string> args = {"merivane"}) {
  toolkit::Options o;
  o.args = std::move(args);
  o.backend = toolkit::BackendKind::Headless;
  return o;
}

// Runs `body` in a forked child that ends with its return value, never returning into the
// test runner.
inline pid_t forkChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's exit status; -1 when it did not exit normally. A child still running after
// `patience` is killed so a broken build fails instead of hanging.
inline int waitExit(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(20)) {
  auto giveUp = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quits `app` if the test has not ended its loop after a while, so a fault shows as a failed
// expectation rather than a hung test.
class QuitGuard {
 public:
  explicit QuitGuard(toolkit::Application& app)
      : t_([this, &app] {
          if (!done_.try_acquire_for(std::chrono::seconds(20))) app.Quit();
        }) {}
  ~QuitGuard() {
    done_.release();
    t_.join();
  }

 private:
  std::binary_semaphore done_{0};
  std::thread t_;
};

// Reads one byte from `fd`, waiting at most a while; 0 when nothing came.
inline char readByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (::poll(&p, 1, 20000) == 1 && ::read(fd, &c, 1) == 1) return c;
  return 0;
}

}  // namespace toolkit_test
