#include "core/project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/entries.h"
#include "core/ignore.h"
#include "core/sys.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxIgnoreFileBytes = 16 << 20;

// Rules together with how to turn a root-relative path into a path relative
// to the folder the rules came from: drop `strip` bytes, prepend `prefix`.
struct Scope {
  ignore::Rules rules;
  std::string prefix;
  size_t strip = 0;

  std::optional<bool> decide(std::string_view rel, std::string_view name, bool is_dir) const {
    if (rules.empty()) return std::nullopt;
    if (!rules.any_anchored()) return rules.decide(name, name, is_dir);
    if (prefix.empty()) return rules.decide(rel.substr(strip), name, is_dir);
    std::string subject = prefix;
    subject += rel.substr(strip);
    return rules.decide(subject, name, is_dir);
  }
};

// The ignore files of one folder, linked to those of the folders above.
struct Level {
  std::shared_ptr<const Level> parent;
  Scope dot_ignore;
  Scope gitignore;
};

struct Fixed {
  Scope exclude;  // the repository's .git/info/exclude
  Scope global;   // git's global excludes file
};

std::string read_small_file(const fs::path& path) {
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxIgnoreFileBytes) return {};
  }
  return text;
}

ignore::Rules rules_from(const fs::path& path) { return ignore::Rules::parse(read_small_file(path)); }

bool entry_exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// core.excludesFile from one git configuration file, if it sets it.
std::optional<std::string> excludes_file_in(const fs::path& config) {
  std::string text = read_small_file(config);
  std::optional<std::string> found;
  bool in_core = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = trim(std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      in_core = lower_ascii(trim(line.substr(1, line.find(']') - 1))) == "core";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_core || eq == std::string::npos || lower_ascii(trim(line.substr(0, eq))) != "excludesfile") continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = value;
  }
  return found;
}

std::optional<fs::path> global_excludes_path() {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::optional<fs::path> config_home;
  if (xdg != nullptr && xdg[0] != '\0') config_home = fs::path(xdg);
  else if (home != nullptr) config_home = fs::path(home) / ".config";

  std::optional<std::string> value;
  if (config_home) value = excludes_file_in(*config_home / "git" / "config");
  if (home != nullptr) {
    if (auto v = excludes_file_in(fs::path(home) / ".gitconfig")) value = v;
  }
  if (value) {
    if (value->starts_with("~/") && home != nullptr) return fs::path(home) / value->substr(2);
    return fs::path(*value);
  }
  if (config_home) return *config_home / "git" / "ignore";
  return std::nullopt;
}

// The git folder of a working tree whose top holds `dot_git` (a folder, or
// a file "gitdir: …" for linked worktrees), and its shared folder.
fs::path common_git_dir(const fs::path& dot_git) {
  struct stat st;
  if (::stat(dot_git.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return dot_git;
  std::string text = read_small_file(dot_git);
  if (!text.starts_with("gitdir:")) return dot_git;
  fs::path git_dir = trim(std::string_view(text).substr(7, text.find('\n') - 7));
  if (git_dir.is_relative()) git_dir = dot_git.parent_path() / git_dir;
  std::string common = trim(read_small_file(git_dir / "commondir"));
  if (common.empty()) return git_dir;
  fs::path common_dir = common;
  return common_dir.is_relative() ? git_dir / common_dir : common_dir;
}

// The relative path from `ancestor` to `root`, with a final "/".
std::string prefix_between(const std::string& ancestor, const std::string& root) {
  std::string rest = root.substr(ancestor.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (!rest.empty()) rest += '/';
  return rest;
}

struct Start {
  std::shared_ptr<const Level> level;  // the ignore files of the root's parents
  Fixed fixed;
};

Start read_parents(const std::string& root) {
  std::vector<std::string> ancestors;  // from the root's parent up to "/"
  for (fs::path p = fs::path(root).parent_path(); !p.empty(); p = p.parent_path()) {
    ancestors.push_back(p.string());
    if (p == p.root_path()) break;
  }
  // The repository top: the root itself or the nearest parent holding ".git".
  std::optional<std::string> top;
  size_t top_index = ancestors.size();
  if (entry_exists(fs::path(root) / ".git")) {
    top = root;
  } else {
    for (size_t i = 0; i < ancestors.size(); ++i) {
      if (entry_exists(fs::path(ancestors[i]) / ".git")) {
        top = ancestors[i];
        top_index = i;
        break;
      }
    }
  }

  Start start;
  for (size_t i = ancestors.size(); i-- > 0;) {
    auto level = std::make_shared<Level>();
    level->parent = start.level;
    std::string prefix = prefix_between(ancestors[i], root);
    level->dot_ignore = Scope{rules_from(fs::path(ancestors[i]) / ".ignore"), prefix, 0};
    // Above a repository's top, its ".gitignore" files are not its rules.
    if (!top || i <= top_index)
      level->gitignore = Scope{rules_from(fs::path(ancestors[i]) / ".gitignore"), prefix, 0};
    start.level = std::move(level);
  }
  std::string base = top ? *top : root;
  std::string prefix = prefix_between(base, root);
  if (top) start.fixed.exclude = Scope{rules_from(common_git_dir(fs::path(*top) / ".git") / "info" / "exclude"), prefix, 0};
  if (auto global = global_excludes_path()) start.fixed.global = Scope{rules_from(*global), prefix, 0};
  return start;
}

bool ignored(const Level* level, const Fixed& fixed, std::string_view rel, std::string_view name, bool is_dir) {
  for (const Level* l = level; l != nullptr; l = l->parent.get())
    if (auto d = l->dot_ignore.decide(rel, name, is_dir)) return *d;
  for (const Level* l = level; l != nullptr; l = l->parent.get())
    if (auto d = l->gitignore.decide(rel, name, is_dir)) return *d;
  if (auto d = fixed.exclude.decide(rel, name, is_dir)) return *d;
  if (auto d = fixed.global.decide(rel, name, is_dir)) return *d;
  return false;
}

struct Child {
  std::string name;
  unsigned char type;
};

// The folder's entries (without ".", "..", ".git", ".DS_Store"), in byte
// order; entries of unknown type are typed without following links.
std::vector<Child> read_folder(const std::string& abs) {
  std::vector<Child> children;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(abs.c_str()), ::closedir);
  if (!dir) return children;
  while (dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || is_hidden_name(name)) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    children.push_back({std::string(name), type});
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

std::shared_ptr<const Level> level_for(const std::shared_ptr<const Level>& parent, const std::string& abs,
                                       const std::string& rel, const std::vector<Child>& children) {
  bool has_ignore = false, has_gitignore = false;
  for (const Child& c : children) {
    has_ignore = has_ignore || c.name == ".ignore";
    has_gitignore = has_gitignore || c.name == ".gitignore";
  }
  if (!has_ignore && !has_gitignore) return parent;
  auto level = std::make_shared<Level>();
  level->parent = parent;
  size_t strip = rel.empty() ? 0 : rel.size() + 1;
  if (has_ignore) level->dot_ignore = Scope{rules_from(fs::path(abs) / ".ignore"), {}, strip};
  if (has_gitignore) level->gitignore = Scope{rules_from(fs::path(abs) / ".gitignore"), {}, strip};
  if (level->dot_ignore.rules.empty() && level->gitignore.rules.empty()) return parent;
  return level;
}

std::string absolute_root(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec) abs = root;
  std::string text = abs.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool path_less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;  // the component of `a` ended first
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::vector<fs::path> list_project(const fs::path& root, size_t limit) {
  std::string root_abs = absolute_root(root);
  Start start = read_parents(root_abs);

  struct Pending {
    std::string rel;  // from the root, "" for the root itself
    std::shared_ptr<const Level> level;
  };
  std::vector<Pending> stack{{std::string(), start.level}};
  std::vector<std::string> kept;
  std::vector<Pending> subfolders;
  while (!stack.empty() && kept.size() < limit) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    std::string abs = folder.rel.empty() ? root_abs : root_abs + "/" + folder.rel;
    std::vector<Child> children = read_folder(abs);
    std::shared_ptr<const Level> level = level_for(folder.level, abs, folder.rel, children);
    subfolders.clear();
    for (Child& child : children) {
      if (child.type != DT_DIR && child.type != DT_REG) continue;  // links, sockets, devices
      std::string rel = folder.rel.empty() ? std::move(child.name) : folder.rel + "/" + child.name;
      std::string_view name = std::string_view(rel).substr(folder.rel.empty() ? 0 : folder.rel.size() + 1);
      bool is_dir = child.type == DT_DIR;
      if (ignored(level.get(), start.fixed, rel, name, is_dir)) continue;
      if (is_dir) {
        subfolders.push_back({std::move(rel), level});
      } else {
        kept.push_back(std::move(rel));
        if (kept.size() == limit) break;
      }
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
  }

  std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return path_less(a, b); });
  std::vector<fs::path> paths;
  paths.reserve(kept.size());
  for (std::string& rel : kept) paths.emplace_back(std::move(rel));
  return paths;
}

}  // namespace velto::files
