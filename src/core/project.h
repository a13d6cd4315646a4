// Every file of an open folder for quick open, with ignore files honoured.
//
// The walker is our own: no Debian-packaged C or C++ library walks a tree
// with gitignore semantics (libgit2 needs a repository, answers one path at
// a time and ignores ".ignore" files; nftw and std::filesystem know no ignore
// rules). Rules come from ".ignore" and ".gitignore" files in the folder, its
// subfolders and its parents (".gitignore" also outside a repository; above
// a repository's top only ".ignore"), the repository's ".git/info/exclude"
// and the global excludes file of git's configuration. A ".ignore" rule wins
// over a ".gitignore" rule, which wins over the exclude file and then the
// global file; a deeper file wins over a shallower one, and within a file the
// last matching rule wins. The walk is deterministic: depth first, the
// entries of each folder in byte order, so files come out in the order of
// the result and a limit keeps the first ones in that order. Worker threads
// read folders ahead of the walk; the order does not depend on them.
// Symbolic links are never followed, so link cycles cannot trap it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::files {

// File paths relative to `root` (their bytes), at most `limit` of them,
// sorted component by component ("a/b" before "a-b"). Never fails:
// unreadable parts are left out. Safe to run on a background thread. Plain
// strings, laid out one after the other as they are listed: a path object
// would also hold a list of its components, several times its text, which
// quick open, reading every name per keystroke, would step over.
std::vector<std::string> list_project(const std::filesystem::path& root, size_t limit);

// The ordering of `list_project`: component by component, bytes within one.
bool path_less(std::string_view a, std::string_view b);

}  // namespace velto::files
