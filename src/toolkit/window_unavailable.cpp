// Stands in for the window backend in a build that has none; the application then runs
// headless. A windowed build compiles its own backend file in place of this one.
#include "toolkit/backend.h"

namespace toolkit {

std::unique_ptr<Backend> newWindowBackend() {
  return nullptr;
}

}  // namespace toolkit
