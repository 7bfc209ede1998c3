// The seam between the application object and a display backend (headless now; a real window
// later). Internal to the toolkit. Start, WaitEvents and Stop run on the UI thread; Wake on any.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "toolkit/toolkit.h"

namespace toolkit {

class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the backend before the ready hook. `requestQuit` is how the backend asks the
  // application to quit (a signal, the last window closed); it is called on the UI thread.
  virtual base::Error Start(std::function<void()> requestQuit) = 0;
  // Waits until Wake is called or the backend has handled something of its own (native events,
  // signals). A Wake that came before the call makes it return at once.
  virtual base::Error WaitEvents() = 0;
  // Makes the current or next WaitEvents return.
  virtual void Wake() = 0;
  // Called once the quit went through, before Run returns: close windows, release the display.
  virtual void Stop() = 0;
};

std::unique_ptr<Backend> newHeadlessBackend();
// Null in a build without a window backend.
std::unique_ptr<Backend> newWindowBackend();

// Values of DISPLAY and WAYLAND_DISPLAY (null when unset).
BackendKind chooseBackend(const char* display, const char* waylandDisplay);

}  // namespace toolkit
