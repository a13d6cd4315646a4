// One update check, run on a background thread: find the installed release
// this program runs from, read the signed release information (refusing it
// once expired, when published more than a day ahead of the clock, when it
// expires no later than it was published or is valid for more than 31
// days, and when it names a lower version than the highest
// seen before, kept in $XDG_STATE_HOME/velto/update.seen, or with none seen
// than the running version), and when a newer release exists that didn't
// fail to start here before, stage it in the update cache (stage.h). The
// result is what the updater keeps until the program quits and installs
// it. The updater cancels a running check through its `Progress` when the
// program quits.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/update/progress.h"
#include "app/update/release.h"
#include "core/result.h"

namespace velto::update {

// A verified release waiting in the cache to replace the installed one.
struct StagedUpdate {
  std::string version;               // the release information's version, as written
  std::filesystem::path app;         // the staged release folder, `Velto` in the cache folder
  std::filesystem::path installed;   // the release folder this program runs from

  bool operator==(const StagedUpdate&) const = default;
};

// The outcome of a check that did not fail: nothing when this version is
// current, else the staged update.
using Found = std::optional<StagedUpdate>;

// The background body of a check with this build's release location and
// key, for the program at /proc/self/exe. Releases its progress handle when
// it returns. The error is a complete user-facing sentence.
Result<Found, std::string> start(std::shared_ptr<Progress> progress);

// The same for a given program and release location.
Result<Found, std::string> check_release(const std::filesystem::path& executable, const ReleaseSource& source,
                                         Progress& progress);

// The installed release folder a program runs from: the folder above its
// `bin/`, holding `release.toml`. Nothing for a program that was not
// installed from a release (a build folder, a system package).
std::optional<std::filesystem::path> install_root(const std::filesystem::path& executable);

}  // namespace velto::update
