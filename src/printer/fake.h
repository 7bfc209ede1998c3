// A printer provider with four fixed fake printers, for fake mode and for machines whose
// printers cannot be enumerated. Thread-safe.
#pragma once

#include <shared_mutex>
#include <vector>

#include "printer/printer.h"

namespace printer {

class FakeProvider final : public Provider {
 public:
  // Starts with the four default fake printers.
  FakeProvider();

  base::Result<Printer> GetPrinter(const base::Context& ctx, std::string_view id) override;
  base::Result<std::vector<Printer>> ListPrinters(const base::Context& ctx) override;
  // Puts the four default printers back in their fixed state; never fails.
  base::Error Refresh(const base::Context& ctx) override;

 private:
  std::shared_mutex mu_;  // guards printers_
  std::vector<Printer> printers_;
};

}  // namespace printer
