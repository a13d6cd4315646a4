// The handover from an installed release to the next one. The quit that
// swaps a new release in keeps the previous one beside it (".Velto.old")
// and records the installation. The new program, once its main window has
// painted its first frame with the session restored, says so to the
// relaunch helper (relaunch.h), which then watches it for
// `kWatchAfterFirstFrame` more: a crash while its language servers start
// or its first files load is a failed start too. The program ends the
// watch itself when that time is up, or when it quits normally before,
// and only then removes the previous copy. A program that ended without
// that word was swapped back by the helper, and the restored program,
// finding the record, tells the user which version failed. A failed
// installation at quit leaves its message for the next start the same way.
//
//   $XDG_CACHE_HOME/velto/update.installed   the installation awaiting its program's start
//   $XDG_CACHE_HOME/velto/update.notice      a message for the next start
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

// The environment variable that tells a program started by the relaunch
// helper which descriptor to write its words of a good start to.
inline constexpr std::string_view kStartedFdVariable = "VELTO_UPDATE_STARTED_FD";

// How long a new release is still watched after its first frame.
inline constexpr std::chrono::milliseconds kWatchAfterFirstFrame{10000};

// The words on that descriptor: the main window has painted its first
// frame; the watch is over (its time is up, or the program quits normally).
inline constexpr char kWordPainted = '1';
inline constexpr char kWordKept = '2';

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

// The words a program started by a watching relaunch helper owes it.
class StartWatch {
 public:
  StartWatch() = default;
  explicit StartWatch(Fd word) : word_(std::move(word)) {}

  // The descriptor the relaunch helper passed, taken once at start-up: the
  // variable is forgotten and the descriptor made close-on-exec, so no
  // child inherits either. Not watched when no helper watches this start.
  static StartWatch take();

  // A helper still waits for a word.
  bool watched() const { return static_cast<bool>(word_); }
  // The first frame was said.
  bool painted() const { return painted_; }

  // Says that the first frame is painted; the helper goes on watching. A
  // helper that is gone (it gave up waiting, or was ended) makes this an
  // error with the system's text, never a SIGPIPE, and ends the watch.
  Result<void, std::string> say_painted();
  // Ends the watch: the release is kept (the first frame is said first
  // when it wasn't). Errors as above.
  Result<void, std::string> say_kept();

 private:
  Fd word_;
  bool painted_ = false;
};

// At start-up, for the program `executable` of version `running`: removes
// the leftovers of an installation (the ".new" copy; after the helper put
// this release back, the ".old" copy of the one that failed) and returns
// what the user should be told: a failed installation at the last quit, or
// the version that didn't start and was replaced by this one again. The
// start of the release an installation put in place is settled only once
// its watch is over (`settle_started`).
std::vector<std::string> settle(const std::filesystem::path& executable, std::string_view running);

// Once the program has shown itself (its first frame, and the end of its
// watch when a helper watches it): when it is the release the last
// installation put in place, the previous one kept beside it is no longer
// needed and goes, with the record.
void settle_started(const std::filesystem::path& executable, std::string_view running);

// A release folder missing while its ".old" sibling is there: the swap was
// cut between its two renames, so the previous release is moved back. The
// next installation does this first; the relaunch helper does the same
// with plain system calls before it starts the program.
void restore_interrupted_swap(const std::filesystem::path& installed);

}  // namespace velto::update
