// The application version, read from the manifest embedded in the executable.
#pragma once

#include <string>
#include <string_view>

namespace agent {

// The manifest's top-level "version"; "dev" when the manifest does not parse or the member is
// absent, not text or empty.
std::string versionFromManifest(std::string_view manifest);
// The version of this executable.
std::string appVersion();

}  // namespace agent
