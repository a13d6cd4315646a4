// The handover from an installed release to the next one. The quit that
// swaps a new release in keeps the previous one beside it (".Velto.old")
// and records the installation; the new program, once it has started, says
// so to the relaunch helper (relaunch.h) and removes the previous copy. A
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

// Writes the word of a good start to the descriptor the relaunch helper
// passed, if any, and forgets the variable so no child inherits it.
void say_started();

// At start-up, after `say_started`, for the program `executable` of version
// `running`: removes the leftovers of an installation (the ".new" copy; the
// ".old" copy once its successor runs, or after it was put back) and
// returns what the user should be told: a failed installation at the last
// quit, or the version that didn't start and was replaced by this one
// again.
std::vector<std::string> settle(const std::filesystem::path& executable, std::string_view running);

// A release folder missing while its ".old" sibling is there: the swap was
// cut between its two renames, so the previous release is moved back. The
// next installation does this first; the relaunch helper does the same
// with plain system calls before it starts the program.
void restore_interrupted_swap(const std::filesystem::path& installed);

}  // namespace velto::update
