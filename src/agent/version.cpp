/*
 * Reads the version from the manifest compiled into the executable: appVersion only hands that
 * embedded text to versionFromManifest, which accepts any manifest string.
 */
#include "agent/version.h"

#include "base/json.h"

namespace agent {

extern const std::string_view kEmbeddedManifest;  // manifest.cpp, generated at build time

std::string versionFromManifest(std::string_view manifest) {
  auto parsed = base::json::Parse(manifest);
  if (!parsed || !parsed->is_object()) return "dev";
  auto it = parsed->find("version");
  // An empty string is treated like a missing member.
  if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "dev";
  return it->get<std::string>();
}

std::string appVersion() { return versionFromManifest(kEmbeddedManifest); }

}  // namespace agent
