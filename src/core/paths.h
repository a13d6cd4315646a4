// Paths compared the way a user reads them: component by component, so
// that repeated separators, a trailing separator and "." components inside
// a path make no difference ("a//b/./c/" is "a/b/c"). ".." is kept as it
// is: whether it cancels a component depends on symbolic links on disk,
// and these comparisons never touch the disk.
#pragma once

#include <filesystem>
#include <set>
#include <string_view>

namespace velto::paths {

// The path without empty and "." components and without a trailing
// separator; a leading "/" stays. An empty path stays empty.
std::filesystem::path normal(const std::filesystem::path& path);

// The two paths have the same components.
bool same(const std::filesystem::path& a, const std::filesystem::path& b);

// The components of `prefix` begin the components of `path`. A path starts
// with itself; an absolute path never starts with a relative one, nor the
// reverse.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// A set of paths under that equality: every key is stored normal.
class PathSet {
 public:
  // True when the path was not in the set.
  bool insert(const std::filesystem::path& path) { return set_.insert(normal(path)).second; }
  bool erase(const std::filesystem::path& path) { return set_.erase(normal(path)) > 0; }
  bool contains(const std::filesystem::path& path) const { return set_.count(normal(path)) > 0; }
  void clear() { set_.clear(); }
  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  // Keeps the paths for which `keep` is true.
  template <typename F>
  void retain(F keep) {
    std::erase_if(set_, [&](const std::filesystem::path& p) { return !keep(p); });
  }
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }

 private:
  std::set<std::filesystem::path> set_;
};

}  // namespace velto::paths
