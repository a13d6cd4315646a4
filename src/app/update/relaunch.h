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
#pragma once

#include <filesystem>
#include <string>

#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

// Starts the detached helper that starts `program` (without arguments, in
// this environment and working folder, standard streams on /dev/null, no
// signals blocked or ignored) as soon as every copy of the returned write
// end is closed. The caller keeps it open for as long as the program must
// wait: the quitting program until it ends. The error is the system's text.
Result<Fd, std::string> start_after_exit(const std::filesystem::path& program);

}  // namespace velto::update
