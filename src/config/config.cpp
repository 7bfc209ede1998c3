// Settings records: validation, changes, the view, the token and the JSON forms.
#include "config/config.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/unicode.h"

namespace config {

namespace {

// Ports from 1024 to 65535 inclusive are accepted.
constexpr int32_t kMinPort = 1024;
constexpr int32_t kMaxPort = 65535;
// The font file limit must lie between 1,048,576 and 134,217,728 bytes inclusive.
constexpr int64_t kMinFontFileBytes = 1 << 20;
constexpr int64_t kMaxFontFileBytes = 128 << 20;
// Validate compares logLevel against these exactly, so "INFO" is rejected.
const std::vector<std::string> validLogLevels = {"debug", "info", "warn", "error"};

// A present change is always copied, even an empty one: an update with allowedOrigins set to []
// clears the list.
template <class T>
void applyField(T& target, const std::optional<T>& change) {
  if (change) target = *change;
}

// ToView leaves zero instants empty, so they are written here as null.
base::json::Value instantOrNull(const std::optional<base::Instant>& t) {
  return t ? base::json::Value(t->Text()) : base::json::Value(nullptr);
}

}  // namespace

// The pointer argument only selects the overload. The table maps JSON keys to members and has no
// token key, since the token changes only by rotation.
std::span<const base::json::Field<Update>> jsonFields(const Update*) {
  using base::json::F;
  static const base::json::Field<Update> fields[] = {
      F("port", &Update::port),
      F("allowedOrigins", &Update::allowedOrigins),
      F("defaultPrinterId", &Update::defaultPrinterId),
      F("logLevel", &Update::logLevel),
      F("receiveJobs", &Update::receiveJobs),
      F("enableLocalFonts", &Update::enableLocalFonts),
      F("allowFontFileAccess", &Update::allowFontFileAccess),
      F("maxFontFileBytes", &Update::maxFontFileBytes),
      F("dumpJobsToDir", &Update::dumpJobsToDir),
  };
  return fields;
}

std::span<const base::json::Field<Stored>> jsonFields(const Stored*) {
  using base::json::F;
  static const base::json::Field<Stored> fields[] = {
      F("port", &Stored::port),
      F("token", &Stored::token),
      F("tokenCreatedAt", &Stored::tokenCreatedAt),
      F("tokenRotatedAt", &Stored::tokenRotatedAt),
      F("allowedOrigins", &Stored::allowedOrigins),
      F("defaultPrinterId", &Stored::defaultPrinterId),
      F("logLevel", &Stored::logLevel),
      F("receiveJobs", &Stored::receiveJobs),
      F("enableLocalFonts", &Stored::enableLocalFonts),
      F("allowFontFileAccess", &Stored::allowFontFileAccess),
      F("maxFontFileBytes", &Stored::maxFontFileBytes),
      F("dumpJobsToDir", &Stored::dumpJobsToDir),
  };
  return fields;
}

base::Error Validate(const Stored& s) {
  // The checks run in order and the first failure is returned, so a record with a bad port and a
  // bad logLevel reports only the port.
  if (s.port < kMinPort || s.port > kMaxPort) {
    return base::Errorf("port {} out of range [{}, {}]", s.port, kMinPort, kMaxPort);
  }
  if (std::find(validLogLevels.begin(), validLogLevels.end(), s.logLevel) == validLogLevels.end()) {
    // The level is quoted so an empty or unprintable value stays visible in the message.
    return base::Errorf("invalid logLevel {}", base::Quote(s.logLevel));
  }
  if (s.maxFontFileBytes < kMinFontFileBytes || s.maxFontFileBytes > kMaxFontFileBytes) {
    return base::Errorf("maxFontFileBytes {} out of range [{}, {}]", s.maxFontFileBytes,
                        kMinFontFileBytes, kMaxFontFileBytes);
  }
  return {};
}

base::Result<Stored> Apply(const Stored& s, const Update& u) {
  // Apply works on a copy, so s is unchanged when validation fails.
  Stored next = s;
  applyField(next.port, u.port);
  applyField(next.allowedOrigins, u.allowedOrigins);
  applyField(next.defaultPrinterId, u.defaultPrinterId);
  applyField(next.logLevel, u.logLevel);
  applyField(next.receiveJobs, u.receiveJobs);
  applyField(next.enableLocalFonts, u.enableLocalFonts);
  applyField(next.allowFontFileAccess, u.allowFontFileAccess);
  applyField(next.maxFontFileBytes, u.maxFontFileBytes);
  applyField(next.dumpJobsToDir, u.dumpJobsToDir);
  // The merged record is validated, so fields the update leaves out are checked with their current
  // values.
  if (base::Error err = Validate(next)) return err;
  return next;
}

View ToView(const Stored& s) {
  View v;
  v.port = s.port;
  v.allowedOrigins = s.allowedOrigins;
  v.defaultPrinterId = s.defaultPrinterId;
  v.logLevel = s.logLevel;
  v.receiveJobs = s.receiveJobs;
  v.enableLocalFonts = s.enableLocalFonts;
  v.allowFontFileAccess = s.allowFontFileAccess;
  v.maxFontFileBytes = s.maxFontFileBytes;
  v.dumpJobsToDir = s.dumpJobsToDir;
  // The view never carries the token itself, only whether one exists and its fingerprint.
  v.tokenConfigured = !s.token.empty();
  if (!s.token.empty()) v.tokenFingerprint = Fingerprint(s.token);
  if (!s.tokenCreatedAt.IsZero()) v.tokenCreatedAt = s.tokenCreatedAt;
  if (!s.tokenRotatedAt.IsZero()) v.tokenRotatedAt = s.tokenRotatedAt;
  return v;
}

std::string Fingerprint(const std::string& token) {
  if (token.empty()) return "";
  // The first 6 digest bytes give 12 hex digits, so a fingerprint is always 16 characters, "tok_"
  // included.
  auto digest = base::Sha256(token);
  return "tok_" + base::HexLower(std::span(digest).first(6));
}

base::json::Value ToJSON(const Stored& s) {
  // Unlike ToJSON(View), zero instants are written through Text rather than as null.
  base::json::Value j = base::json::Value::object();
  j["port"] = s.port;
  j["token"] = s.token;
  j["tokenCreatedAt"] = s.tokenCreatedAt.Text();
  j["tokenRotatedAt"] = s.tokenRotatedAt.Text();
  j["allowedOrigins"] = s.allowedOrigins;
  j["defaultPrinterId"] = s.defaultPrinterId;
  j["logLevel"] = s.logLevel;
  j["receiveJobs"] = s.receiveJobs;
  j["enableLocalFonts"] = s.enableLocalFonts;
  j["allowFontFileAccess"] = s.allowFontFileAccess;
  j["maxFontFileBytes"] = s.maxFontFileBytes;
  j["dumpJobsToDir"] = s.dumpJobsToDir;
  return j;
}

base::json::Value ToJSON(const View& v) {
  base::json::Value j = base::json::Value::object();
  j["port"] = v.port;
  j["allowedOrigins"] = v.allowedOrigins;
  j["defaultPrinterId"] = v.defaultPrinterId;
  j["logLevel"] = v.logLevel;
  j["receiveJobs"] = v.receiveJobs;
  j["enableLocalFonts"] = v.enableLocalFonts;
  j["allowFontFileAccess"] = v.allowFontFileAccess;
  j["maxFontFileBytes"] = v.maxFontFileBytes;
  j["dumpJobsToDir"] = v.dumpJobsToDir;
  j["tokenConfigured"] = v.tokenConfigured;
  j["tokenFingerprint"] =
      v.tokenFingerprint ? base::json::Value(*v.tokenFingerprint) : base::json::Value(nullptr);
  j["tokenCreatedAt"] = instantOrNull(v.tokenCreatedAt);
  j["tokenRotatedAt"] = instantOrNull(v.tokenRotatedAt);
  return j;
}

base::Result<Rotation> Rotate(const Stored& s) {
  auto token = base::NewToken();
  if (!token) return base::Errorf("generate token: {}", token.error());
  // The settings are copied from s, then their token is replaced.
  Rotation r{*token, s};
  r.settings.token = *token;
  // tokenCreatedAt is set only when it is still zero, so it keeps the first token's time;
  // tokenRotatedAt is set on every rotation.
  if (r.settings.tokenCreatedAt.IsZero()) r.settings.tokenCreatedAt = base::Instant::Now();
  r.settings.tokenRotatedAt = base::Instant::Now();
  return r;
}

std::vector<std::string> DesktopOrigins() {
  // ParseStored adds these to every loaded file, so the desktop shell is always allowed.
  return {"http://tauri.localhost", "https://tauri.localhost", "tauri://localhost"};
}

std::vector<std::string> DefaultAllowedOrigins() {
  auto origins = DesktopOrigins();
  // The three desktop origins plus four localhost ports make seven origins.
  for (int port : {5175, 5176, 5178, 8080}) origins.push_back(fmt::format("http://localhost:{}", port));
  return origins;
}

Stored Defaults() {
  // The token and its instants stay empty and zero; LoadOrInit fills in the token and creation
  // time before saving.
  Stored s;
  s.port = 17632;
  s.allowedOrigins = DefaultAllowedOrigins();
  s.logLevel = "info";
  s.receiveJobs = true;
  s.enableLocalFonts = true;
  s.allowFontFileAccess = true;
  // 32 << 20 is 33,554,432 bytes, inside the range Validate accepts.
  s.maxFontFileBytes = 32 << 20;
  return s;
}

}  // namespace config
