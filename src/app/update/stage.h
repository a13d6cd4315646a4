// Staging a release: downloading its archive into the update cache,
// checking it against the signed checksum, unpacking it into a fresh folder
// and verifying the unpacked release before it takes the staged place. A
// staged release that still verifies is reused instead of downloading again.
// Whatever fails, no partial download or unpacked folder stays behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/update/progress.h"
#include "app/update/release.h"
#include "core/result.h"

namespace velto::update {

// The staged release folder (`cache`/Velto) or the user-facing error text.
// `info` must be verified and name a version that parses.
Result<std::filesystem::path, std::string> stage(const ReleaseInfo& info, const std::filesystem::path& cache,
                                                 const ReleaseSource& source, Progress& progress);

// Whether a release folder is the signed release `version`: MANIFEST.sig is
// MANIFEST's signature by `public_key`, the folder matches MANIFEST exactly
// and release.toml names `version`. The error is the user-facing text.
Result<void, std::string> verify(const std::filesystem::path& app, std::string_view version,
                                 std::string_view public_key);

}  // namespace velto::update
