// The desktop toolkit's application object: single-instance lock with hand-over, the event loop
// on the UI thread, and the hooks the agent registers. Post, Quit and the registering calls may be
// made from any thread; Run belongs to the thread that becomes the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace toolkit {

// Headless: no window, no tray; Window: a real window (needs DISPLAY or WAYLAND_DISPLAY).
enum class BackendKind { Headless, Window };

// Headless when neither DISPLAY nor WAYLAND_DISPLAY is set (or both are empty), else Window.
BackendKind ChooseBackend();

// Handed to before-quit listeners; a listener that prevents it keeps the application running.
class QuitEvent {
 public:
  void PreventDefault() { prevented_ = true; }
  bool DefaultPrevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

using SecondInstanceListener =
    std::function<void(const std::vector<std::string>& args, const std::string& workingDir)>;
using BeforeQuitListener = std::function<void(QuitEvent&)>;

struct Options {
  // The application's identity; names the single-instance lock. Letters, digits, '.', '_', '-'.
  std::string id = "merivane";
  // This process's argument list; read from /proc/self/cmdline when absent.
  std::optional<std::vector<std::string>> args;
  // Chosen with ChooseBackend when absent. A build without a window backend runs headless.
  std::optional<BackendKind> backend;
};

class Application {
 public:
  explicit Application(Options options = {});
  ~Application();  // releases the single-instance lock
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // True when this process now holds the lock and will receive later starts' command lines.
  // False when another instance holds it and has been handed this process's arguments and
  // working folder: the caller should exit. When the lock cannot be set up at all (no usable
  // runtime folder), the failure is logged and the answer is true, so the program still runs.
  // Later calls return the first answer.
  bool RequestSingleInstanceLock();

  void SetName(std::string name);
  std::string Name() const;
  BackendKind ActiveBackend() const;

  // Called on the UI thread, in the order added, with a later start's arguments and folder.
  void AddSecondInstanceListener(SecondInstanceListener listener);
  // Called once on the UI thread when Run starts, before any posted function.
  void SetWhenReady(std::function<void()> hook);
  // Called on the UI thread, in the order added, when a quit begins; the loop ends after them
  // unless one of them prevented the quit.
  void AddBeforeQuitListener(BeforeQuitListener listener);

  // Runs the event loop on the calling thread until the application has quit. No error when it
  // ended by a quit; an error when the loop could not start or broke. Runs at most once.
  base::Error Run();
  // Asks the loop to quit (from any thread, before or during Run). Ignored while a quit is
  // already under way and after the loop ended.
  void Quit();
  // Queues `fn` to run on the UI thread. False (and `fn` dropped) once the loop has ended;
  // functions still queued when it ends are dropped too.
  bool Post(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
