// Inputs that several benchmarks share: the generated source texts whose
// figures are compared across programs, and a file's bytes mapped the way
// the document load figure reads them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// Rust source of at least `bytes` bytes in items of five lines, with a
// non-ASCII comment in each (the document load's 100 MB file).
inline std::string generated_source(size_t bytes) {
  std::string text;
  text.reserve(bytes + 256);
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "fn item_" + std::to_string(i) + "(x: u64) -> u64 {\n";
    text += "    // Scales the value; größe " + std::to_string(i % 97) + "\n";
    text += "    x * " + std::to_string(i % 13 + 1) + "\n}\n\n";
  }
  return text;
}

// `lines` lines of Rust: four-line functions, each after a comment line, the
// worst case for the incremental reparse (every top-level item is reread).
inline std::string rust_functions(size_t lines) {
  std::string s;
  s.reserve(lines * 40);
  for (size_t i = 0; i < lines; ++i) {
    if (i % 5 == 0) s += "// step " + std::to_string(i) + "\n";
    else if (i % 5 == 1) s += "fn step_" + std::to_string(i) + "(x: u32) -> u32 {\n";
    else if (i % 5 == 2) s += "    let name = \"value\"; // \xe4\xb8\xad\n";
    else if (i % 5 == 3) s += "\tx + " + std::to_string(i) + "\n";
    else s += "}\n";
  }
  return s;
}

// The file's bytes, mapped: the document copies them into its rope, so no
// intermediate buffer is needed.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) data_ = static_cast<const char*>(p);
    }
    if (fd >= 0) ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace bench
