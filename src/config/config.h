// The agent's persisted settings: records, validation, the access token and its fingerprint,
// the settings file and the folders the agent uses. Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"

namespace config {

// The settings record; also the exact content of the settings file, keys in this order.
struct Stored {
  int32_t port = 0;
  std::string token;
  base::Instant tokenCreatedAt;
  base::Instant tokenRotatedAt;
  std::vector<std::string> allowedOrigins;
  std::string defaultPrinterId;
  std::string logLevel;
  bool receiveJobs = false;
  bool enableLocalFonts = false;
  bool allowFontFileAccess = false;
  int64_t maxFontFileBytes = 0;
  bool dumpJobsToDir = false;
};

// The settings as shown over HTTP: a token fingerprint instead of the token.
struct View {
  int32_t port = 0;
  std::vector<std::string> allowedOrigins;
  std::string defaultPrinterId;
  std::string logLevel;
  bool receiveJobs = false;
  bool enableLocalFonts = false;
  bool allowFontFileAccess = false;
  int64_t maxFontFileBytes = 0;
  bool dumpJobsToDir = false;
  bool tokenConfigured = false;
  std::optional<std::string> tokenFingerprint;   // null when there is no token
  std::optional<base::Instant> tokenCreatedAt;   // null for the zero instant
  std::optional<base::Instant> tokenRotatedAt;   // null for the zero instant
};

// A partial change (the body of PUT /v1/config); absent fields stay as they are. There is no
// token field: the token changes only by rotation.
struct Update {
  std::optional<int32_t> port;
  std::optional<std::vector<std::string>> allowedOrigins;
  std::optional<std::string> defaultPrinterId;
  std::optional<std::string> logLevel;
  std::optional<bool> receiveJobs;
  std::optional<bool> enableLocalFonts;
  std::optional<bool> allowFontFileAccess;
  std::optional<int64_t> maxFontFileBytes;
  std::optional<bool> dumpJobsToDir;
};
std::span<const base::json::Field<Update>> jsonFields(const Update*);
std::span<const base::json::Field<Stored>> jsonFields(const Stored*);

inline const base::Error ErrNoConfig = base::Error::New("config file does not exist");

base::Error Validate(const Stored& s);
// The settings with the update applied, or the validation error.
base::Result<Stored> Apply(const Stored& s, const Update& u);
View ToView(const Stored& s);
// "tok_" and the first 6 bytes of the token's SHA-256 in hex; empty for an empty token.
std::string Fingerprint(const std::string& token);

base::json::Value ToJSON(const Stored& s);
base::json::Value ToJSON(const View& v);

// Reads settings file content: lenient JSON, desktop-shell origins added, validated.
base::Result<Stored> ParseStored(std::string_view text);
// Reads and validates the settings file; ErrNoConfig itself when it does not exist.
base::Result<Stored> Load(const std::string& path);
// Writes the file through "<path>.tmp" (0600, flushed to disk) and a rename, in a 0700 folder.
base::Error Save(const std::string& path, const Stored& s);
// Load, or on ErrNoConfig create and save defaults with a fresh token.
base::Result<Stored> LoadOrInit(const std::string& path);

struct Rotation {
  std::string token;
  Stored settings;
};
// A new token in the settings (not saved).
base::Result<Rotation> Rotate(const Stored& s);

Stored Defaults();
std::vector<std::string> DesktopOrigins();
std::vector<std::string> DefaultAllowedOrigins();

base::Result<std::string> AppDataDir();
base::Result<std::string> DefaultConfigPath();
base::Result<std::string> DownloadsDir();

}  // namespace config
