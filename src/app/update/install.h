// Installing a staged release when the program quits: the staged folder is
// copied beside the installed one (so the swap is a rename on one file
// system), the copy is verified once more against the release key (the
// cache may have changed since it was staged), and the copy and the
// installed folder trade places. The previous release is kept beside the
// new one until the new program has started (handover.h); whatever fails,
// the installed folder is left as it was. Nothing is changed while a
// relaunch helper still watches the start of an earlier installation
// (cache.h, the watch lock): it may have to put that one's previous release
// back.
//
//   /opt/Velto            the installed release, replaced
//   /opt/.Velto.new       the copy while it is made and verified
//   /opt/.Velto.old       the previous release, until its successor has started
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/update/check.h"
#include "app/update/relaunch.h"
#include "core/result.h"

namespace velto::update {

// The two ways of moving folders the swap is made of; each returns 0 or the
// errno value. Tests replace them to make one of them fail.
struct SwapOps {
  std::function<int(const char* a, const char* b)> exchange;  // atomically trades two paths
  std::function<int(const char* from, const char* to)> rename;
};
// renameat2(RENAME_EXCHANGE) and rename(2).
SwapOps system_swap_ops();

// Puts the release folder `fresh` in place of `installed` (its sibling): one
// exchange, or where the file system has none, `installed` moved aside to
// its ".{name}.old" path and `fresh` moved in. Either way the previous
// release ends at ".{name}.old"; when a step fails, what was done is undone
// and `fresh` is removed, so the previous release is in place again. (Only
// if undoing an exchange fails too do both stay: the new release in place,
// the previous one at `fresh`.) A crash between the two renames is mended
// by `restore_interrupted_swap`. The error is "{installed}: {system error}".
Result<void, std::string> swap_in(const std::filesystem::path& fresh, const std::filesystem::path& installed,
                                  const SwapOps& ops);

// Runs once the copy `fresh` is verified, right before it trades places
// with `installed`.
using Swapping = std::function<void(const std::filesystem::path& fresh, const std::filesystem::path& installed)>;

// Copies, verifies and swaps in the staged release. An interrupted swap is
// restored and leftovers of an earlier installation are removed first. The error is the
// text to log: "{installed}: not an app", a copy error ("{path}: {system
// error}"), the verification's text or the swap's.
Result<void, std::string> install_release(const StagedUpdate& update, std::string_view public_key,
                                          const SwapOps& ops = system_swap_ops(), const Swapping& swapping = {});

enum class AtQuit {
  Installed,         // the staged release replaced the installed one
  AlreadyInstalled,  // the installed release is as new or newer (or its version is unreadable as a version)
  Failed,            // logged; the installed release and the cache are as they were
};

// How long an installation waits for a relaunch helper that still watches
// an earlier one: its patience to the first frame and after it, and time
// for the quit it waits for.
inline constexpr std::chrono::milliseconds kWatchWait = kStartPatience + kWatchPatience + std::chrono::seconds(15);

// What a restart's relaunch helper must learn as an installation goes.
struct InstallSteps {
  // Once the installation holds its locks, before it changes anything,
  // with the watch lock's descriptor: the helper starts there, so that it
  // holds that lock on and can put the previous release back even when the
  // swap is cut short.
  std::function<void(int watch_lock)> locked;
  // Right before the swap: the helper learns which folder is which.
  Swapping swapping;
};

// The updater's work when the program quits with an update staged: install
// it unless the installed release is already as new (an installed release
// whose release.toml cannot be read is replaced), then remove the update
// cache, except after a failure (the next run re-verifies and reuses the
// staged copy, and shows the failure as a notice). An installation is
// recorded for the new program's start (handover.h). Logs under
// "velto::update". Holds the cache lock and the watch lock meanwhile,
// waiting up to `kWatchWait` for the latter.
AtQuit install_at_quit(const StagedUpdate& update, std::string_view public_key,
                       const SwapOps& ops = system_swap_ops(), const InstallSteps& steps = {});

}  // namespace velto::update
