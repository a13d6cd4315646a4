// Starting the newly installed program once the quitting one has ended.
//
// The helper is a forked copy of this process that runs no code of ours
// beyond a few system calls: it waits for the end of file of a pipe whose
// write end only the quitting process holds. That end closes when the
// process ends, however it ends, so no process id is polled (ids are
// reused) and there is no window in which the old and the new program run
// side by side. Then it executes the new program directly, without a shell.
//
// Why a fork and not a helper program: the program that waits belongs to
// the quitting release, so it does not depend on files that the swap has
// just replaced or removed, and a future release only has to start as
// `bin/velto`. Between the fork and the exec the helper only makes
// async-signal-safe calls, with every argument prepared before the fork, as
// a child of a multi-threaded process must. It forks twice and starts a
// session of its own, so it is nobody's child to wait for and no terminal's
// hang-up ends it.
//
// After an installation the helper also watches the new program: it passes
// a pipe on descriptor 3 (named by VELTO_UPDATE_STARTED_FD) and waits for
// the program's word that it started (`say_started`, handover.h). When the
// program ends without it, or doesn't give it within the patience, the
// helper kills it, trades the release folder back with the ".old" copy the
// installation kept, and starts the previous program instead, which tells
// the user. A release folder missing beside its ".old" copy (a swap cut
// between its two renames) is moved back before anything starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

struct Watch {
  std::filesystem::path installed;  // the release folder `program` runs from
  std::chrono::milliseconds patience{10000};
};

// Starts the detached helper that starts `program` (without arguments, in
// this environment and working folder, standard streams on /dev/null, no
// signals blocked or ignored) as soon as every copy of the returned write
// end is closed, watching its start when `watch` is given. The caller keeps
// the write end open for as long as the program must wait: the quitting
// program until it ends. The error is the system's text.
Result<Fd, std::string> start_after_exit(const std::filesystem::path& program,
                                         const std::optional<Watch>& watch = std::nullopt);

}  // namespace velto::update
