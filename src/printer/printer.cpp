// Printer record JSON and command-language detection. Pure functions; safe from any thread.
#include "printer/printer.h"

#include <array>
#include <utility>

namespace printer {

std::string_view Text(Status s) {
  switch (s) {
    case Status::Ready:
      return "ready";
    case Status::Paused:
      return "paused";
    case Status::Error:
      return "error";
    case Status::Offline:
      return "offline";
  }
  return "error";
}

std::string_view Text(Language l) {
  switch (l) {
    case Language::ZPL:
      return "zpl";
    case Language::TSPL:
      return "tspl";
    case Language::PCLE:
      return "pcle";
  }
  return "";
}

std::optional<Language> ParseLanguage(std::string_view text) {
  for (Language l : {Language::ZPL, Language::TSPL, Language::PCLE}) {
    if (Text(l) == text) return l;
  }
  return std::nullopt;
}

base::json::Value ToJSON(const Printer& p) {
  base::json::Value v = base::json::Value::object();
  v["id"] = p.id;
  v["name"] = p.name;
  v["isDefault"] = p.isDefault;
  v["status"] = Text(p.status);
  if (!p.driverName.empty()) v["driverName"] = p.driverName;
  if (!p.portName.empty()) v["portName"] = p.portName;
  if (!p.location.empty()) v["location"] = p.location;
  base::json::Value caps = base::json::Value::object();
  caps["raw"] = p.capabilities.raw;
  caps["pdf"] = p.capabilities.pdf;
  caps["png"] = p.capabilities.png;
  if (!p.capabilities.languages.empty()) {
    base::json::Value langs = base::json::Value::array();
    for (Language l : p.capabilities.languages) langs.push_back(Text(l));
    caps["languages"] = std::move(langs);
  }
  v["capabilities"] = std::move(caps);
  if (p.dpi != 0) v["dpi"] = p.dpi;
  return v;
}

base::json::Value ToJSON(const std::vector<Printer>& printers) {
  base::json::Value list = base::json::Value::array();
  for (const Printer& p : printers) list.push_back(ToJSON(p));
  return list;
}

namespace {

// Upper-cases for pattern matching. Every pattern is ASCII or caseless CJK, and the only
// non-ASCII letters whose upper case is ASCII are the dotless i (U+0131 -> I) and the long s
// (U+017F -> S), so mapping those two and ASCII gives the same matches as a full Unicode
// case mapping. UTF-8 resynchronises at every lead byte, so matching bytes of well-formed
// patterns equals matching code points even next to malformed input.
std::string upperForMatching(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      out += char(c - 'a' + 'A');
    } else if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out += 'I';
      ++i;
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out += 'S';
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

struct LanguageGroup {
  std::vector<std::string_view> patterns;
  Language language;
};

}  // namespace

std::vector<Language> DetectLanguages(std::string_view name, std::string_view driverName) {
  // The NUL keeps a pattern from matching across the end of the name and the driver name.
  std::string joined;
  joined.reserve(name.size() + 1 + driverName.size());
  joined.append(name);
  joined.push_back('\0');
  joined.append(driverName);
  const std::string text = upperForMatching(joined);

  // Groups in priority order: a driver that mentions both TSPL and ZPL is a ZPL printer.
  static const std::array<LanguageGroup, 3> groups = {{
      {{"ZDESIGNER", "ZEBRA", "ZPL"}, Language::ZPL},
      {{"ZMIN", "PCLE", "致明兴"}, Language::PCLE},
      {{"TSPL", "TSC ", "GODEX", "GPRINTER"}, Language::TSPL},
  }};
  for (const LanguageGroup& g : groups) {
    for (std::string_view pattern : g.patterns) {
      if (text.find(pattern) != std::string::npos) return {g.language};
    }
  }
  return {};
}

}  // namespace printer
