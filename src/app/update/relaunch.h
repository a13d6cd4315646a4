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
// At a restart the helper is started before the installation changes
// anything, and the quitting program tells it on the same pipe, before it
// ends, which folder is which just before the swap (`tell_swapping`: the
// verified copy and the release folder, by device and inode) and whether
// the installation failed (`tell_failed`). When the program has ended,
// the helper looks at the folders. A finished swap (the copy in the
// release folder, the previous release at ".old") is watched: the helper
// passes a pipe on descriptor 3 (named by VELTO_UPDATE_STARTED_FD), starts
// the program as the leader of a process group of its own and waits for
// its words (handover.h): that its main window painted its first frame,
// within the patience, then that its watch is over. When the program ends
// without the second word, or doesn't give the first in time, the helper
// ends the program's whole process group, trades the release folder back
// with the ".old" copy (only while both are still the folders it was
// told of: nothing else may have been installed meanwhile), and starts the
// previous program instead, which tells the user. A swap cut short is
// undone before anything starts: the exchange done but not the rename
// after it (the previous release at ".new"), or without an exchange, the
// release folder missing beside its ".old" copy (the latter even when the
// quitting program said nothing).
//
// The helper keeps the watch lock (cache.h) it is given until it has seen
// the new program's watch end or has put the previous release back, so no
// other installation replaces what it may still put back.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/update/handover.h"
#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

// How long a new release may take to paint its first frame: a cold start
// on a slow or busy machine, with a large session to restore, takes seconds.
inline constexpr std::chrono::milliseconds kStartPatience{30000};
// How long the helper waits for the word that ends the watch after the
// first frame: the program says it `kWatchAfterFirstFrame` later by its own
// timer, which a busy main thread may run late. A program still silent by
// then is alive, and kept.
inline constexpr std::chrono::milliseconds kWatchPatience = kWatchAfterFirstFrame + std::chrono::seconds(10);

struct Watch {
  std::filesystem::path installed;  // the release folder `program` runs from
  std::chrono::milliseconds patience = kStartPatience;
  std::chrono::milliseconds after_first_frame = kWatchPatience;
};

// Starts the detached helper that starts `program` (without arguments, in
// this environment and working folder, standard streams on /dev/null, no
// signals blocked or ignored) as soon as every copy of the returned write
// end is closed. The caller keeps the write end open for as long as the
// program must wait: the quitting program until it ends. With `watch`, what
// the caller tells the helper on the write end decides what it does (see
// above); `hold`, when not -1, is a descriptor the helper keeps open until
// it is done (the watch lock). The error is the system's text.
Result<Fd, std::string> start_after_exit(const std::filesystem::path& program,
                                         const std::optional<Watch>& watch = std::nullopt, int hold = -1);

// Tells a watching helper that the verified copy `fresh` is about to trade
// places with the release folder `installed`: it watches the new program's
// start once the swap is finished, undoes a swap cut short, and puts back
// only these two folders. The error is the system's text.
Result<void, std::string> tell_swapping(const Fd& lifeline, const std::filesystem::path& fresh,
                                        const std::filesystem::path& installed);

// Tells a watching helper that the installation failed: it starts nothing.
Result<void, std::string> tell_failed(const Fd& lifeline);

}  // namespace velto::update
