/*
 * Picks the printer, font and backend providers: forced fake mode uses fakes for all three,
 * otherwise system printers are tried with a fake fallback.
 */
#include "app/providers.h"

#include "fonts/fake.h"
#include "fonts/windows.h"
#include "jobs/backends.h"
#include "printer/fake.h"

namespace app {

Providers selectProviders(base::Logger& log, FakeMode fake) {
  if (fake == FakeMode::On) {
    log.Info("using fake providers (forced)");
    return {std::make_shared<printer::FakeProvider>(), std::make_shared<fonts::FakeProvider>(),
            std::make_shared<jobs::FakePrinter>()};
  }
  Providers p;
  // Printer provider and backend come from the same branch, so a fake provider is never paired
  // with a system backend.
  if (auto system = newSystemPrinters()) {
    p.printers = system->provider;
    p.backend = system->backend;
  } else {
    log.Warn("printer enumeration failed; using fake provider", {{"error", system.error()}});
    p.printers = std::make_shared<printer::FakeProvider>();
    p.backend = std::make_shared<jobs::FakePrinter>();
  }
  // A printer failure never affects the fonts: the installed fonts are always offered.
  p.fonts = std::make_shared<fonts::WindowsProvider>();
  return p;
}

}  // namespace app
