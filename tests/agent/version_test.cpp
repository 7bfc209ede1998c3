/*
 * Checks that versionFromManifest returns the manifest's string version field exactly as written,
 * spaces included, and returns "dev" for an empty, missing, non-string or null version, a
 * non-object manifest, empty text or unparsable JSON.
 */
#include "agent/version.h"

#include <gtest/gtest.h>

TEST(AppVersion, ReadsTheManifestVersionOrFallsBackToDev) {
  struct Case {
    const char* manifest;
    const char* version;
  } cases[] = {
      {R"({"name":"Merivane","version":"1.4.2"})", "1.4.2"},
      {R"({"version":" 2.0 "})", " 2.0 "},
      {R"({"version":""})", "dev"},
      {R"({"name":"Merivane"})", "dev"},
      {R"({"version":3})", "dev"},
      {R"({"version":null})", "dev"},
      {R"(["version"])", "dev"},
      {"", "dev"},
      {"{not json", "dev"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::versionFromManifest(c.manifest), c.version) << c.manifest;
}

TEST(AppVersion, EmbeddedManifestNamesThisBuild) {
  EXPECT_FALSE(agent::appVersion().empty());
}
