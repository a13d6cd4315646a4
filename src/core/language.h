// What the editor knows about file types, as static data: the nine languages
// it highlights and starts language servers for, the six servers it knows
// how to start, and the mapping from syntax capture names to the sixteen
// highlight classes that the theme colours. Nothing here changes at run time
// except each language's once-built highlighter (core/syntax.h).
#pragma once

#include <tree_sitter/api.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

struct Highlighter;

// One of the sixteen highlight classes. A class (not a scoped enum) so that
// the classes read as `Highlight::Comment` and the capture-name lookup as
// `Highlight::of_capture`; having no class is an empty optional, never a
// seventeenth value.
class Highlight {
 public:
  enum Value : std::uint8_t {
    Comment = 0,
    Keyword = 1,
    String = 2,
    Escape = 3,
    Number = 4,
    Constant = 5,
    Function = 6,
    Type = 7,
    Property = 8,
    VariableBuiltin = 9,
    Variable = 10,
    Operator = 11,
    Punctuation = 12,
    Attribute = 13,
    Tag = 14,
    Label = 15,
  };
  static constexpr std::size_t count = 16;

  constexpr Highlight(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return value_; }

  // The class of a capture name: the capture table entry that equals the
  // name or is a dotted prefix of it, the longest such entry winning.
  static std::optional<Highlight> of_capture(std::string_view name);

 private:
  Value value_;
};

using Grammar = const TSLanguage* (*)();

// One row of LANGUAGES. Rows live for the whole program and are compared by
// address: two references denote the same language exactly when they point
// at the same row.
struct Language {
  std::string_view name;                          // display name
  std::string_view id;                            // the language-server languageId
  std::span<const std::string_view> extensions;   // lower case, without the dot
  std::span<const std::string_view> file_names;   // whole names, compared exactly
  std::string_view quotes;                        // quote characters that typing pairs
  std::string_view indent_after;                  // a line break after these indents one level more
  std::span<const std::string_view> servers;      // SERVERS names, in order of preference
  Grammar grammar;                                // the grammar library's entry point
  std::span<const std::string_view> highlight_queries;  // concatenated in order, no separator
  std::string_view line_comment;                  // empty when the language has none

  // The language's compiled highlight query, built on first use and kept for
  // the life of the program (also when the build failed: then null). Safe to
  // call from several threads; a caller arriving during the build waits.
  std::shared_ptr<const Highlighter> highlighter() const;
  // The same without waiting for a build that another thread has under way
  // (null meanwhile): compiling a query takes tens of milliseconds, which
  // the start-up's warm-up spends on a background thread. When nobody builds
  // it, it is built here.
  std::shared_ptr<const Highlighter> highlighter_unless_building() const;
  // Promises a build on another thread that has not started yet: until it
  // is done, `highlighter_unless_building` answers null rather than
  // building the highlighter itself.
  void expect_highlighter_build() const;

  // The highlighter cell. Public only so that rows stay aggregates; use
  // highlighter().
  mutable std::once_flag highlighter_once{};
  mutable std::shared_ptr<const Highlighter> highlighter_value{};
  mutable std::atomic<int> highlighter_state{0};  // 0 not started, 1 building, 2 built
};

inline bool operator==(const Language& a, const Language& b) { return &a == &b; }

// One row of SERVERS.
struct ServerSpec {
  std::string_view name;          // key of Language::servers and of config.toml's [servers]
  std::string_view program;       // the executable to look for
  std::span<const std::string_view> args;
  std::string_view install_hint;  // a shell command that installs the server
  std::span<const std::string_view> root_markers;  // file names that mark a project root
  std::optional<std::string_view> npm_package;     // preferred from the project's node_modules
  unsigned min_major;             // lowest accepted major version of npm_package; 0 = any
};

// The indent-after set of text without a language.
inline constexpr std::string_view default_indent_after = "{[(";

extern const std::array<Language, 9> LANGUAGES;
extern const std::array<ServerSpec, 6> SERVERS;

namespace language {

// The language of a path: its file name compared exactly with every row's
// file names first, then its ASCII-lower-cased extension. Null when none.
const Language* for_path(const std::filesystem::path& path);

// The SERVERS row with exactly this name, or null.
const ServerSpec* server(std::string_view name);

}  // namespace language
}  // namespace velto
