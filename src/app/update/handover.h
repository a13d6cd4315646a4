// The handover from an installed release to the next one. The quit that
// swaps a new release in keeps the previous one beside it (".Velto.old")
// and records the installation; the new program, once its main window has
// painted its first frame with the session restored, says so to the
// relaunch helper (relaunch.h) and only then removes the previous copy. A
// program that did not say so in time was swapped back by the helper, and
// the restored program, finding the record, tells the user which version
// failed. A failed installation at quit leaves its message for the next
// start the same way.
//
//   $XDG_CACHE_HOME/velto/update.installed   the installation awaiting its program's start
//   $XDG_CACHE_HOME/velto/update.notice      a message for the next start
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

// The environment variable that tells a program started by the relaunch
// helper which descriptor to write its word of a good start to.
inline constexpr std::string_view kStartedFdVariable = "VELTO_UPDATE_STARTED_FD";

struct Installation {
  std::filesystem::path installed;  // the release folder
  std::string version;              // the release put there
  std::string previous;             // the release kept beside it; empty when unreadable

  bool operator==(const Installation&) const = default;
};

// `installed`'s sibling ".{name}.{suffix}": "new" is the copy being made,
// "old" the previous release kept until the new one has started.
std::filesystem::path sibling(const std::filesystem::path& installed, std::string_view suffix);

// Records the installation, replacing any earlier record. The error is the
// system's text.
Result<void, std::string> record_installation(const Installation& installation);
std::optional<Installation> recorded_installation();

// Whether `version` is a release that didn't start here and was put back:
// a check does not offer it again.
bool failed_before(std::string_view version);

// Keeps a message for the next start (the last one wins).
void leave_notice(const std::string& text);

// The descriptor the relaunch helper passed for the word of a good start,
// taken once at start-up: the variable is forgotten and the descriptor made
// close-on-exec, so no child inherits either. Nothing when no helper
// watches this start.
Fd take_started_word();

// Writes the word of a good start and closes the descriptor. A helper that
// is gone (it gave up waiting, or was ended) makes this an error with the
// system's text, never a SIGPIPE.
Result<void, std::string> say_started(Fd word);

// At start-up, for the program `executable` of version `running`: removes
// the leftovers of an installation (the ".new" copy; after the helper put
// this release back, the ".old" copy of the one that failed) and returns
// what the user should be told: a failed installation at the last quit, or
// the version that didn't start and was replaced by this one again. The
// start of the release an installation put in place is settled only once
// it has shown itself (`settle_started`).
std::vector<std::string> settle(const std::filesystem::path& executable, std::string_view running);

// Once the program has painted its first frame (and said so): when it is
// the release the last installation put in place, the previous one kept
// beside it is no longer needed and goes, with the record.
void settle_started(const std::filesystem::path& executable, std::string_view running);

// A release folder missing while its ".old" sibling is there: the swap was
// cut between its two renames, so the previous release is moved back. The
// next installation does this first; the relaunch helper does the same
// with plain system calls before it starts the program.
void restore_interrupted_swap(const std::filesystem::path& installed);

}  // namespace velto::update
