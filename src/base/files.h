// Whole-file reads and writes and folder creation with system error texts
// ("open /x: permission denied"). Thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The whole file. A missing file fails with ENOENT's text; `missing` is set then.
Result<std::string> ReadWholeFile(const std::string& path, bool* missing = nullptr);

// Creates `dir` and any missing parents with `mode`; an existing folder is fine.
Error MakeDirs(const std::string& dir, mode_t mode);

enum class Durability { Buffered, Synced };
// Creates or truncates `path` with `mode` and writes all of `data`; Synced flushes it to disk
// before closing.
Error WriteWholeFile(const std::string& path, std::string_view data, mode_t mode, Durability durability);

}  // namespace base
