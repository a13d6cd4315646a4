// Inputs that several benchmarks share: the generated source texts whose
// figures are compared across programs, and a file loaded into a document
// the way the editor loads it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/files.h"
#include "core/language.h"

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

// A file loaded into a Document as the editor opens it: files::load, then
// the document over the loaded bytes, whose UTF-8 the load has checked. The
// loaded bytes are kept, as the editor frees them on another thread; the
// caller lets go of both after its timing. Null when the file can't be
// loaded.
struct LoadedDocument {
  velto::Loaded file;
  velto::Document document;
};
inline std::unique_ptr<LoadedDocument> load_document(const std::filesystem::path& path) {
  auto loaded = velto::files::load(path);
  if (!loaded) return nullptr;
  velto::Document document(loaded->text.view(), velto::language::for_path(path), 4, false, velto::Utf8::Checked);
  return std::make_unique<LoadedDocument>(LoadedDocument{std::move(*loaded), std::move(document)});
}

}  // namespace bench
