/*
 * Compares paths component by component without touching the disk: normal() drops empty and "."
 * components, and same() and starts_with() compare those results.
 */
#include "core/paths.h"

namespace velto::paths {

namespace fs = std::filesystem;

fs::path normal(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    // Iteration yields an empty component for a trailing separator, so "a/b/" comes out as "a/b".
    if (s.empty() || s == ".") continue;
    out /= part;
  }
  return out;
}

bool same(const fs::path& a, const fs::path& b) { return normal(a) == normal(b); }

bool starts_with(const fs::path& path, const fs::path& prefix) {
  fs::path p = normal(path), q = normal(prefix);
  if (p.is_absolute() != q.is_absolute()) return false;
  auto it = p.begin();
  for (const fs::path& part : q) {
    if (it == p.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace velto::paths
