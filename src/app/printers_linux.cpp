// The system printers on Linux. Printing through the CUPS scheduler is not part of this build
// yet, so enumeration fails and the service runs on the fake printers.
#include "app/providers.h"

namespace app {

base::Result<SystemPrinters> newSystemPrinters() {
  return base::Error::New("system printer support (CUPS) is not available in this build");
}

}  // namespace app
