// Floors shared by the benchmark programs: the least work the machine does
// for a job, written for the purpose and run in-process over the same bytes
// or folders as our code. Each splits its job over as many threads as ours
// uses (up to 8, one per processor), so that a ratio compares the work, not
// how many processors each side uses.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

inline size_t floor_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Runs work(k) for k in [0, parts) on `parts` threads (this one included).
inline void on_threads(size_t parts, const std::function<void(size_t)>& work) {
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < parts; ++k) helpers.emplace_back(work, k);
  work(0);
  for (std::thread& t : helpers) t.join();
}

// The occurrences of `needle` in `text` (memchr for its first byte, then a
// comparison, over stretches, one per thread) for which accept(text, at)
// holds: a literal search, or with `accept` the rest of a pattern checked
// by hand after its literal start. For a needle whose first byte is rare,
// memchr reads at the speed of memory (memmem is slower here).
inline size_t count_occurrences(std::string_view text, std::string_view needle,
                                const std::function<bool(std::string_view, size_t)>& accept = nullptr) {
  size_t parts = floor_threads();
  std::vector<size_t> counts(parts, 0);
  on_threads(parts, [&](size_t k) {
    size_t begin = text.size() / parts * k;
    size_t end = k + 1 == parts ? text.size() : text.size() / parts * (k + 1);
    for (size_t at = begin; at < end;) {
      const void* found = std::memchr(text.data() + at, needle[0], end - at);
      if (!found) break;
      at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
      if (text.substr(at, needle.size()) == needle && (!accept || accept(text, at))) {
        ++counts[k];
        at += needle.size();
      } else {
        ++at;
      }
    }
  });
  size_t total = 0;
  for (size_t c : counts) total += c;
  return total;
}

// A file's bytes read into fresh memory, one positioned read per stretch
// and thread; empty when the file can't be read whole.
struct ReadFile {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};
inline ReadFile read_file(const std::string& path) {
  ReadFile file;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return file;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> bytes(new char[size]);
  size_t parts = floor_threads();
  std::vector<char> whole(parts, 0);
  on_threads(parts, [&](size_t k) {
    size_t from = size / parts * k, to = k + 1 == parts ? size : size / parts * (k + 1);
    while (from < to) {
      ssize_t got = ::pread(fd, bytes.get() + from, to - from, static_cast<off_t>(from));
      if (got <= 0) return;
      from += static_cast<size_t>(got);
    }
    whole[k] = 1;
  });
  ::close(fd);
  if (std::all_of(whole.begin(), whole.end(), [](char w) { return w != 0; })) {
    file.bytes = std::move(bytes);
    file.size = size;
  }
  return file;
}

// The relative paths of the files under `root` in the folders a listing
// covers: ".git" and the folders for which `skip_folder(name)` holds are
// not entered. The top folders are shared out
// among the threads; each reads its folders with readdir.
inline std::vector<std::string> walk_files(const std::string& root,
                                           const std::function<bool(std::string_view)>& skip_folder) {
  struct Walker {
    const std::string& root;
    const std::function<bool(std::string_view)>& skip;
    std::vector<std::string> files;
    std::vector<std::string> folders;  // relative, to be read

    void read(const std::string& rel) {
      DIR* dir = ::opendir(rel.empty() ? root.c_str() : (root + "/" + rel).c_str());
      if (!dir) return;
      while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || name == ".git") continue;
        std::string path = rel.empty() ? std::string(e->d_name) : rel + "/" + e->d_name;
        if (e->d_type == DT_DIR) {
          if (!skip(e->d_name)) folders.push_back(std::move(path));
        } else if (e->d_type == DT_REG) {
          files.push_back(std::move(path));
        }
      }
      ::closedir(dir);
    }
    void drain() {
      while (!folders.empty()) {
        std::string next = std::move(folders.back());
        folders.pop_back();
        read(next);
      }
    }
  };
  Walker top{root, skip_folder, {}, {}};
  top.read("");
  size_t parts = floor_threads();
  std::vector<Walker> walkers(parts, Walker{root, skip_folder, {}, {}});
  for (size_t i = 0; i < top.folders.size(); ++i) walkers[i % parts].folders.push_back(std::move(top.folders[i]));
  on_threads(parts, [&](size_t k) { walkers[k].drain(); });
  std::vector<std::string> files = std::move(top.files);
  for (Walker& w : walkers) std::move(w.files.begin(), w.files.end(), std::back_inserter(files));
  return files;
}

}  // namespace bench
