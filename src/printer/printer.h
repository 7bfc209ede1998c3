// What the service knows about printers: the printer record and its JSON form, the provider
// interface, the shared "not found" error and command-language detection. Values and pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace printer {

enum class Status { Ready, Paused, Error, Offline };
// "ready", "paused", "error", "offline".
std::string_view Text(Status s);

// A printer command language; the same texts name the languages of raw print payloads.
enum class Language { ZPL, TSPL, PCLE };
// "zpl", "tspl", "pcle".
std::string_view Text(Language l);
// The language written exactly (case included) as its text, or nothing.
std::optional<Language> ParseLanguage(std::string_view text);

struct Capabilities {
  bool raw = false;
  bool pdf = false;
  bool png = false;
  std::vector<Language> languages;  // at most one entry from DetectLanguages
};

struct Printer {
  std::string id;    // API identifier and resolution-cache key
  std::string name;  // the spooler's name; print jobs are sent to it
  bool isDefault = false;
  Status status = Status::Ready;
  std::string driverName;
  std::string portName;
  std::string location;
  Capabilities capabilities;
  int32_t dpi = 0;  // 0 while unresolved or unreadable
};

// Keys in record order; empty driverName, portName, location and languages and a dpi of 0
// are left out, the three capability flags are always written.
base::json::Value ToJSON(const Printer& p);
// Always an array, also when empty.
base::json::Value ToJSON(const std::vector<Printer>& printers);

inline const base::Error ErrNotFound = base::Error::New("printer not found");

// A source of printers. Implementations guard their list themselves and hand out copies.
class Provider {
 public:
  virtual ~Provider() = default;
  // A copy of the first printer whose id equals `id` byte for byte; ErrNotFound otherwise.
  virtual base::Result<Printer> GetPrinter(const base::Context& ctx, std::string_view id) = 0;
  // A copy of the current list in the provider's order.
  virtual base::Result<std::vector<Printer>> ListPrinters(const base::Context& ctx) = 0;
  // Rebuilds the list from the provider's source; on error the previous list stays.
  virtual base::Error Refresh(const base::Context& ctx) = 0;
};

// Offered by providers that store new printer data outside Refresh (for example a resolution
// read in the background). The callback runs on the provider's own thread after each such
// change; a later OnChange replaces the earlier callback.
class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  virtual void OnChange(std::function<void()> callback) = 0;
};

// The provider's change notification, or null when it does not offer one.
inline ChangeNotifier* AsChangeNotifier(Provider& p) {
  return dynamic_cast<ChangeNotifier*>(&p);
}

// The command language a printer is taken to speak, from its name and driver name: zero or
// one entry.
std::vector<Language> DetectLanguages(std::string_view name, std::string_view driverName);

}  // namespace printer
