// Choice of the printer provider, the font provider and the print backend for this machine.
// Called once by the service host during construction.
#pragma once

#include <memory>

#include "base/log.h"
#include "fonts/fonts.h"
#include "jobs/job.h"
#include "printer/printer.h"

namespace app {

enum class FakeMode { Off, On };

struct Providers {
  std::shared_ptr<printer::Provider> printers;
  std::shared_ptr<fonts::Provider> fonts;
  std::shared_ptr<jobs::Printer> backend;  // the real backend, before the dump-aware wrapper
};

// Fake mode: fake printers, synthetic fonts, fake backend. Otherwise the system's printers
// (falling back to the fake printers and backend when they cannot be enumerated) and the
// installed fonts.
Providers selectProviders(base::Logger& log, FakeMode fake);

// The system's printer provider and its backend; an error when printers cannot be enumerated.
struct SystemPrinters {
  std::shared_ptr<printer::Provider> provider;
  std::shared_ptr<jobs::Printer> backend;
};
base::Result<SystemPrinters> newSystemPrinters();

}  // namespace app
