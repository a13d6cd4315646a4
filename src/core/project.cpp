#include "core/project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <thread>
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
  // Parents up to it (the first `gitignore_parents` of them) contribute
  // their ".gitignore" files; outside a repository all parents do.
  std::optional<std::string> top;
  size_t gitignore_parents = ancestors.size();
  if (entry_exists(fs::path(root) / ".git")) {
    top = root;
    gitignore_parents = 0;
  } else {
    for (size_t i = 0; i < ancestors.size(); ++i) {
      if (entry_exists(fs::path(ancestors[i]) / ".git")) {
        top = ancestors[i];
        gitignore_parents = i + 1;
        break;
      }
    }
  }

  Start start;
  for (size_t i = ancestors.size(); i-- > 0;) {
    std::string prefix = prefix_between(ancestors[i], root);
    Scope dot_ignore{rules_from(fs::path(ancestors[i]) / ".ignore"), prefix, 0};
    Scope gitignore;
    if (i < gitignore_parents) gitignore = Scope{rules_from(fs::path(ancestors[i]) / ".gitignore"), prefix, 0};
    if (dot_ignore.rules.empty() && gitignore.rules.empty()) continue;
    auto level = std::make_shared<Level>();
    level->parent = start.level;
    level->dot_ignore = std::move(dot_ignore);
    level->gitignore = std::move(gitignore);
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
  std::string name;  // after the folder is opened: the path from the root
  unsigned char type;
};

// One folder as read from disk: its entries (without ".", "..", ".git",
// ".DS_Store") in byte order, and the text of its ignore files.
struct Listing {
  std::vector<Child> children;
  std::optional<std::string> dot_ignore;
  std::optional<std::string> gitignore;
};

Listing read_listing(const std::string& abs) {
  Listing listing;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(abs.c_str()), ::closedir);
  if (!dir) return listing;
  while (dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || is_hidden_name(name)) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {  // typed without following links
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (name == ".ignore") listing.dot_ignore = read_small_file(fs::path(abs) / ".ignore");
    if (name == ".gitignore") listing.gitignore = read_small_file(fs::path(abs) / ".gitignore");
    listing.children.push_back({std::string(name), type});
  }
  std::sort(listing.children.begin(), listing.children.end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  return listing;
}

std::shared_ptr<const Level> level_for(const std::shared_ptr<const Level>& parent, const std::string& rel,
                                       const Listing& listing) {
  if (!listing.dot_ignore && !listing.gitignore) return parent;
  auto level = std::make_shared<Level>();
  level->parent = parent;
  size_t strip = rel.empty() ? 0 : rel.size() + 1;
  if (listing.dot_ignore) level->dot_ignore = Scope{ignore::Rules::parse(*listing.dot_ignore), {}, strip};
  if (listing.gitignore) level->gitignore = Scope{ignore::Rules::parse(*listing.gitignore), {}, strip};
  if (level->dot_ignore.rules.empty() && level->gitignore.rules.empty()) return parent;
  return level;
}

struct Slot;

// One open folder of the walk: its entries, already decided (files and
// folders to visit keep their type, everything else is typed 0, names are
// paths from the root), and its subfolders on their way.
struct Frame {
  std::shared_ptr<const Level> level;
  std::vector<Child> children;
  std::vector<std::shared_ptr<Slot>> slots;
  size_t next = 0;
};

// A folder to open: where it is, the rules above it, and once opened its
// frame.
struct Slot {
  Slot(std::string abs, std::string rel, std::shared_ptr<const Level> parent)
      : abs(std::move(abs)), rel(std::move(rel)), parent(std::move(parent)) {}
  std::string abs;
  std::string rel;
  std::shared_ptr<const Level> parent;
  enum class State { Queued, Running, Done } state = State::Queued;
  Frame frame;
};

// Opens folders ahead of the walk on worker threads: each reads a folder,
// its ignore files, decides its entries and queues its subfolders, so that
// the kernel's directory reads and the decisions run side by side while
// the walk itself, which only collects the names, stays in order. The walk
// opens a folder itself when no worker has started on it yet.
class Prefetcher {
 public:
  using Open = std::function<Frame(const Slot&, Prefetcher&)>;

  Prefetcher(unsigned workers, Open open) : open_(std::move(open)) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Prefetcher() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Queues the folders ahead of those queued before, in the given order:
  // the walk needs the newest folders first.
  void request(const std::vector<std::shared_ptr<Slot>>& slots) {
    if (threads_.empty() || slots.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto it = slots.rbegin(); it != slots.rend(); ++it) queue_.push_front(*it);
    }
    queued_.notify_all();
  }

  Frame take(Slot& slot) {
    std::unique_lock lock(mutex_);
    if (slot.state == Slot::State::Queued) {
      slot.state = Slot::State::Running;
      lock.unlock();
      return open_(slot, *this);
    }
    done_.wait(lock, [&] { return slot.state == Slot::State::Done; });
    return std::move(slot.frame);
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::shared_ptr<Slot> slot = std::move(queue_.front());
      queue_.pop_front();
      if (slot->state != Slot::State::Queued) continue;
      slot->state = Slot::State::Running;
      lock.unlock();
      Frame frame = open_(*slot, *this);
      lock.lock();
      slot->frame = std::move(frame);
      slot->state = Slot::State::Done;
      done_.notify_all();
    }
  }

  Open open_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Slot>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

unsigned worker_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(cores, 8u) - 1 : 0;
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

std::vector<std::string> list_project(const fs::path& root, size_t limit) {
  std::string root_abs = absolute_root(root);
  Start start = read_parents(root_abs);
  // Reads and decides one folder; runs on the workers or on the walk.
  auto open = [&](const Slot& slot, Prefetcher& prefetcher) {
    const std::string& rel = slot.rel;
    Listing listing = read_listing(slot.abs);
    Frame frame;
    frame.level = level_for(slot.parent, rel, listing);
    frame.children = std::move(listing.children);
    frame.slots.resize(frame.children.size());
    std::vector<std::shared_ptr<Slot>> wanted;
    for (size_t i = 0; i < frame.children.size(); ++i) {
      Child& child = frame.children[i];
      if (child.type != DT_DIR && child.type != DT_REG) {  // links, sockets, devices
        child.type = 0;
        continue;
      }
      size_t name_at = rel.empty() ? 0 : rel.size() + 1;
      if (!rel.empty()) child.name = rel + "/" + child.name;
      std::string_view name = std::string_view(child.name).substr(name_at);
      bool is_dir = child.type == DT_DIR;
      if (ignored(frame.level.get(), start.fixed, child.name, name, is_dir)) {
        child.type = 0;
      } else if (is_dir) {
        frame.slots[i] = std::make_shared<Slot>(root_abs + "/" + child.name, child.name, frame.level);
        wanted.push_back(frame.slots[i]);
      }
    }
    prefetcher.request(wanted);
    return frame;
  };
  Prefetcher prefetcher(worker_count(), open);

  // Depth first with the entries of each folder in byte order: the files
  // come out already in component order.
  std::vector<std::string> kept;
  std::vector<Frame> stack;
  stack.push_back(open(Slot(root_abs, std::string(), start.level), prefetcher));
  while (!stack.empty() && kept.size() < limit) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    size_t i = frame.next++;
    Child& child = frame.children[i];
    if (child.type == DT_REG) {
      kept.push_back(std::move(child.name));
    } else if (child.type == DT_DIR) {
      std::shared_ptr<Slot> slot = std::move(frame.slots[i]);
      stack.push_back(prefetcher.take(*slot));  // `frame` is not used after this
    }
  }

  auto less = [](const std::string& a, const std::string& b) { return path_less(a, b); };
  if (!std::is_sorted(kept.begin(), kept.end(), less)) std::stable_sort(kept.begin(), kept.end(), less);
  return kept;
}

}  // namespace velto::files
