// The headless backend: no window and no tray; the loop sleeps in poll() until woken by Post or
// Quit, or until SIGINT or SIGTERM arrives, which it turns into a normal quit. WaitEvents runs on
// the UI thread; Wake on any thread; the signal handler on whichever thread the kernel picks.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "toolkit/backend.h"

namespace toolkit {
namespace {

base::Error sysError(std::string_view what) {
  return base::Error::New(fmt::format("{}: {}", what, std::generic_category().message(errno)));
}

// Self-pipe: the handler only writes one byte, which is async-signal-safe, and the loop reads it.
// A handler is not tied to a thread, so this works whichever thread the signal lands on, and
// unlike a signalfd it needs no signal mask set before the process's other threads start.
std::atomic<int> signalWriteFd{-1};

void onSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  int fd = signalWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

// The handlers are installed while at least one headless backend exists, and the previous
// actions come back with the last one. The pipe is never closed: a handler running at that
// moment on another thread must not write into a descriptor that has been reused.
struct SignalRelay {
  std::mutex mu;  // guards the fields below
  int users = 0;
  int readFd = -1;
  struct sigaction oldInt {
  }, oldTerm{};

  base::Result<int> acquire() {
    std::lock_guard lock(mu);
    if (readFd < 0) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return sysError("pipe2");
      readFd = fds[0];
      signalWriteFd.store(fds[1]);
    }
    if (users++ == 0) {
      struct sigaction sa {};
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGINT, &sa, &oldInt);
      ::sigaction(SIGTERM, &sa, &oldTerm);
    }
    return readFd;
  }

  void release() {
    std::lock_guard lock(mu);
    if (--users == 0) {
      ::sigaction(SIGINT, &oldInt, nullptr);
      ::sigaction(SIGTERM, &oldTerm, nullptr);
    }
  }
};

SignalRelay& relay() {
  static SignalRelay r;
  return r;
}

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      initErr_ = sysError("eventfd");
      return;
    }
    // Installed now rather than in Start, so a signal that arrives while the program is still
    // starting up is kept and quits the loop as soon as it runs.
    auto fd = relay().acquire();
    if (!fd) {
      initErr_ = fd.error();
      return;
    }
    signalFd_ = *fd;
  }

  ~HeadlessBackend() override {
    if (signalFd_ >= 0) relay().release();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  base::Error Start(std::function<void()> requestQuit) override {
    if (initErr_) return initErr_;
    requestQuit_ = std::move(requestQuit);
    return {};
  }

  base::Error WaitEvents() override {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) return {};
      return sysError("poll");
    }
    uint64_t count;
    if (fds[0].revents != 0) (void)!::read(wakeFd_, &count, sizeof count);
    if (fds[1].revents != 0) {
      // The pipe is shared by every headless backend in the process; whichever loop reads the
      // byte quits. Every byte is SIGINT or SIGTERM, so any byte means quit.
      unsigned char buf[64];
      bool got = false;
      while (::read(signalFd_, buf, sizeof buf) > 0) got = true;
      if (got && requestQuit_) requestQuit_();
    }
    return {};
  }

  void Wake() override {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  void Stop() override {}

 private:
  base::Error initErr_;
  int wakeFd_ = -1;
  int signalFd_ = -1;
  std::function<void()> requestQuit_;
};

}  // namespace

std::unique_ptr<Backend> newHeadlessBackend() {
  return std::make_unique<HeadlessBackend>();
}

}  // namespace toolkit
