// The fake printer provider. Any thread; the list is guarded by the provider's own lock.
#include "printer/fake.h"

#include <mutex>

namespace printer {

namespace {

// Fills only the fields passed in; location stays empty and dpi stays 0, so ToJSON leaves both out
// of these records.
Printer fakePrinter(std::string id, std::string name, bool isDefault, Status status,
                    std::string driver, std::string port, Capabilities caps) {
  Printer p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.isDefault = isDefault;
  p.status = status;
  p.driverName = std::move(driver);
  p.portName = std::move(port);
  p.capabilities = std::move(caps);
  return p;
}

// A new list on every call, so a refresh undoes any change made to an earlier one.
std::vector<Printer> defaultFakePrinters() {
  // Every raw fake printer copies this and gets exactly one language, matching the single entry
  // DetectLanguages would give.
  const Capabilities rawOnly{.raw = true, .pdf = false, .png = false, .languages = {}};
  auto rawWith = [&](Language l) {
    Capabilities c = rawOnly;
    c.languages = {l};
    return c;
  };
  // The order here is the order ListPrinters hands out; only the first entry is marked default.
  return {
      fakePrinter("fake-zebra-zpl", "Fake Zebra ZPL", true, Status::Ready, "ZDesigner Fake",
                  "USB001", rawWith(Language::ZPL)),
      fakePrinter("fake-tsc-tspl", "Fake TSC TSPL", false, Status::Ready, "TSC Fake", "USB002",
                  rawWith(Language::TSPL)),
      fakePrinter("fake-zmin-pcle", "ZMIN X18iD", false, Status::Ready, "ZMIN PCLE Fake", "USB003",
                  rawWith(Language::PCLE)),
      fakePrinter(
          "fake-office-pdf", "Fake Office PDF Printer", false, Status::Offline, "Fake PDF",
          "PORTPROMPT:", Capabilities{.raw = false, .pdf = true, .png = false, .languages = {}}),
  };
}

}  // namespace

FakeProvider::FakeProvider() : printers_(defaultFakePrinters()) {}

// A linear scan under the shared lock, so lookups run alongside each other and wait only while
// Refresh swaps the list.
base::Result<Printer> FakeProvider::GetPrinter(const base::Context&, std::string_view id) {
  std::shared_lock lock(mu_);
  for (const Printer& p : printers_) {
    if (p.id == id) return p;
  }
  return ErrNotFound;
}

base::Result<std::vector<Printer>> FakeProvider::ListPrinters(const base::Context&) {
  std::shared_lock lock(mu_);
  return printers_;
}

base::Error FakeProvider::Refresh(const base::Context&) {
  // The fresh list is built before the exclusive lock is taken, so readers are held up only for
  // the move.
  std::vector<Printer> fresh = defaultFakePrinters();
  std::unique_lock lock(mu_);
  printers_ = std::move(fresh);
  return {};
}

}  // namespace printer
