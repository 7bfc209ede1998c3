// The application object: hooks, the queue of functions for the UI thread, the quit sequence and
// the single-instance lock. Run is the UI thread's; everything else may be called from any thread.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/log.h"
#include "toolkit/backend.h"
#include "toolkit/single_instance.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

std::vector<std::string> processArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string workingDir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

}  // namespace

BackendKind chooseBackend(const char* display, const char* waylandDisplay) {
  auto set = [](const char* v) { return v != nullptr && v[0] != '\0'; };
  return set(display) || set(waylandDisplay) ? BackendKind::Window : BackendKind::Headless;
}

BackendKind ChooseBackend() {
  return chooseBackend(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

struct Application::Impl {
  enum class Loop { NotStarted, Running, Quitting, Ended };

  std::string id;
  std::vector<std::string> args;
  BackendKind kind;
  std::unique_ptr<toolkit::Backend> backend;

  mutable std::mutex mu;  // guards the fields up to the single-instance ones
  std::string name;
  std::vector<SecondInstanceListener> secondInstance;
  std::function<void()> ready;
  std::vector<BeforeQuitListener> beforeQuit;
  std::deque<std::function<void()>> posted;
  Loop loop = Loop::NotStarted;
  bool quitRequested = false;

  std::once_flag lockOnce;
  bool lockResult = true;
  // Last, so it is destroyed first: its server thread posts into the fields above.
  std::unique_ptr<SingleInstance> single;

  // Runs the functions queued so far; ones they post wait for the next round.
  void runPosted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(posted);
    }
    for (auto& fn : batch) fn();
  }

  // True when the loop should end: every listener ran and none prevented the quit.
  bool quitSequence() {
    std::vector<BeforeQuitListener> listeners;
    {
      std::lock_guard lock(mu);
      // Functions posted before the quit was asked for run first; the loop comes back here.
      if (!posted.empty()) return false;
      if (!std::exchange(quitRequested, false)) return false;
      loop = Loop::Quitting;
      listeners = beforeQuit;
    }
    QuitEvent event;
    for (auto& l : listeners) l(event);
    if (!event.DefaultPrevented()) return true;
    std::lock_guard lock(mu);
    loop = Loop::Running;
    return false;
  }

  // Marks the loop ended and drops what is still queued, outside the lock: a queued function's
  // captures may post again when destroyed.
  void end() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu);
    loop = Loop::Ended;
    dropped.swap(posted);
  }

  void deliverSecondInstance(HandOver h) {
    post([this, h = std::move(h)] {
      std::vector<SecondInstanceListener> listeners;
      {
        std::lock_guard lock(mu);
        listeners = secondInstance;
      }
      for (auto& l : listeners) l(h.args, h.workingDir);
    });
  }

  bool post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (loop == Loop::Ended) return false;
      posted.push_back(std::move(fn));
    }
    backend->Wake();
    return true;
  }

  void quit() {
    {
      std::lock_guard lock(mu);
      if (loop == Loop::Quitting || loop == Loop::Ended) return;
      quitRequested = true;
    }
    backend->Wake();
  }
};

Application::Application(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.id = std::move(options.id);
  s.args = options.args ? std::move(*options.args) : processArgs();
  s.kind = options.backend.value_or(ChooseBackend());
  if (s.kind == BackendKind::Window) s.backend = newWindowBackend();
  if (!s.backend) {
    if (s.kind == BackendKind::Window) {
      base::PlainLog("toolkit: this build has no window backend; running headless");
    }
    s.kind = BackendKind::Headless;
    s.backend = newHeadlessBackend();
  }
}

Application::~Application() {
  // Stop the hand-over server before anything it could post into goes away.
  impl_->single.reset();
}

bool Application::RequestSingleInstanceLock() {
  Impl& s = *impl_;
  std::call_once(s.lockOnce, [&s] {
    auto dir = runtimeDir(s.id);
    if (!dir) {
      base::PlainLog(fmt::format("single instance: {}", dir.error()));
      return;
    }
    auto single = std::make_unique<SingleInstance>(*dir, s.id);
    auto owner = single->Request({s.args, workingDir()},
                                 [&s](HandOver h) { s.deliverSecondInstance(std::move(h)); });
    if (owner) {
      s.lockResult = *owner;
      if (*owner) s.single = std::move(single);
      return;
    }
    base::PlainLog(fmt::format("single instance: {}", owner.error()));
    // Another instance holds the lock but did not take the command line: still the one to keep
    // running. Without any lock at all, this process runs rather than not at all.
    if (base::Is(owner.error(), ErrHandOverFailed)) {
      s.lockResult = false;
    } else {
      s.single = std::move(single);  // keeps a lock it may hold so later starts find it
    }
  });
  return s.lockResult;
}

void Application::SetName(std::string name) {
  std::lock_guard lock(impl_->mu);
  impl_->name = std::move(name);
}

std::string Application::Name() const {
  std::lock_guard lock(impl_->mu);
  return impl_->name;
}

BackendKind Application::ActiveBackend() const {
  return impl_->kind;
}

void Application::AddSecondInstanceListener(SecondInstanceListener listener) {
  std::lock_guard lock(impl_->mu);
  impl_->secondInstance.push_back(std::move(listener));
}

void Application::SetWhenReady(std::function<void()> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->ready = std::move(hook);
}

void Application::AddBeforeQuitListener(BeforeQuitListener listener) {
  std::lock_guard lock(impl_->mu);
  impl_->beforeQuit.push_back(std::move(listener));
}

base::Error Application::Run() {
  Impl& s = *impl_;
  std::function<void()> ready;
  {
    std::lock_guard lock(s.mu);
    if (s.loop != Impl::Loop::NotStarted) return base::Error::New("event loop already ran");
    s.loop = Impl::Loop::Running;
    ready = std::exchange(s.ready, nullptr);
  }
  if (auto err = s.backend->Start([&s] { s.quit(); })) {
    s.end();
    return base::Errorf("start toolkit: {}", err);
  }
  if (ready) ready();
  for (;;) {
    s.runPosted();
    if (s.quitSequence()) break;
    if (auto err = s.backend->WaitEvents()) {
      s.backend->Stop();
      s.end();
      return base::Errorf("event loop: {}", err);
    }
  }
  s.backend->Stop();
  s.end();
  return {};
}

void Application::Quit() {
  impl_->quit();
}

bool Application::Post(std::function<void()> fn) {
  return impl_->post(std::move(fn));
}

}  // namespace toolkit
