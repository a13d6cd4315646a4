// Folder listing for the file tree and the entry operations it asks for:
// create, rename and move to the trash. No operation deletes anything; each
// either completes or leaves the file system as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace velto::files {

struct Entry {
  std::string name;             // the file name, invalid UTF-8 replaced
  std::filesystem::path path;   // the folder joined with the name as stored
  bool is_dir = false;          // a folder or a link to one
  bool operator==(const Entry&) const = default;
};

// True for the two names never listed: ".git" and ".DS_Store".
bool is_hidden_name(std::string_view name);

// Nothing when `name` is acceptable for a new entry, else the sentence that
// says why not.
std::optional<std::string> validate_name(std::string_view name);

// Folders first, then files; each group by lower-cased name.
Result<std::vector<Entry>, IoError> list_dir(const std::filesystem::path& folder);

// An empty new file or folder; an existing entry is never replaced.
Result<std::filesystem::path, IoError> create_file(const std::filesystem::path& parent, std::string_view name);
Result<std::filesystem::path, IoError> create_dir(const std::filesystem::path& parent, std::string_view name);

// Renames within the entry's folder; an existing target is accepted only
// when it is the entry itself under a name that differs in case alone.
Result<std::filesystem::path, IoError> rename_entry(const std::filesystem::path& path, std::string_view new_name);

// Moves the entry into the user's trash (with a record of where it came
// from) and returns its path there. Never falls back to deleting.
Result<std::filesystem::path, IoError> move_to_trash(const std::filesystem::path& path);

// "{name} already exists; choose another name".
IoError already_exists(std::string_view name);

// For tests: while one exists, renames and moves to the trash take the way
// used on file systems that refuse RENAME_NOREPLACE.
class ForceRenameFallback {
 public:
  ForceRenameFallback();
  ~ForceRenameFallback();
  ForceRenameFallback(const ForceRenameFallback&) = delete;
  ForceRenameFallback& operator=(const ForceRenameFallback&) = delete;
};

// The free-name rule of the trash: "report 2.pdf", "build 2", ".env 2".
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace velto::files
