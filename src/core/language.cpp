/*
 * Holds the constant tables of supported languages and language servers, and the lookups over
 * them. language::for_path takes a path's last named component and refuses one that is not valid
 * UTF-8. It then tries every Language row's exact file names before any row's extensions,
 * comparing extensions after ASCII lower-casing. language::server finds a SERVERS row by name.
 * Highlight::of_capture maps a tree-sitter capture name to a Highlight, using the longest table
 * entry that is a dotted prefix of the name. The rows refer to namespace-scope arrays defined
 * here, so every list they point to lives as long as the program.
 */
#include "core/language.h"

#include "embedded_queries.h"

#include <string>

extern "C" {
// These are the entry points of the linked tree-sitter grammars. The rows store the functions
// themselves, and the two JavaScript rows share one grammar.
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_toml(void);
}

namespace velto {
namespace {

using Texts = const std::string_view[];

// The empty list, for rows with no file names, no arguments or no markers.
constexpr std::span<const std::string_view> none{};

// for_path lower-cases a file's extension before comparing it with these entries, so they must be
// lower case; "MAIN.RS" still finds Rust.
constexpr Texts rust_extensions = {"rs"};
constexpr Texts typescript_extensions = {"ts", "mts", "cts"};
constexpr Texts tsx_extensions = {"tsx"};
constexpr Texts javascript_extensions = {"js", "mjs", "cjs"};
constexpr Texts jsx_extensions = {"jsx"};
constexpr Texts jsonc_extensions = {"jsonc"};
constexpr Texts json_extensions = {"json"};
constexpr Texts yaml_extensions = {"yaml", "yml"};
constexpr Texts toml_extensions = {"toml"};

// Whole file names, compared exactly and case-sensitively before any extension. So "tsconfig.json"
// is read as JSON with Comments, and "Cargo.lock", whose extension matches no row, is read as
// TOML.
constexpr Texts jsonc_names = {"tsconfig.json", "jsconfig.json", ".eslintrc.json", ".babelrc",
                               "devcontainer.json"};
constexpr Texts json_names = {".prettierrc"};
constexpr Texts toml_names = {"Cargo.lock", "uv.lock", "poetry.lock"};

// Each name in these lists is the first entry of a SERVERS row, which is the key that
// language::server compares.
constexpr Texts rust_servers = {"rust-analyzer"};
constexpr Texts typescript_servers = {"typescript", "typescript-language-server"};
constexpr Texts json_servers = {"vscode-json-language-server"};
constexpr Texts yaml_servers = {"yaml-language-server"};
constexpr Texts toml_servers = {"taplo"};

// The published queries are constant-initialised in their own translation
// unit, so copying their views during this unit's start-up is safe.
const std::string_view rust_queries[] = {queries::rust_highlights};
// The TypeScript and TSX lists build on the JavaScript highlight queries, and the JavaScript list
// also serves the JavaScript JSX row.
const std::string_view typescript_queries[] = {queries::javascript_highlights,
                                               queries::typescript_highlights};
const std::string_view tsx_queries[] = {queries::javascript_highlights, queries::jsx_highlights,
                                        queries::typescript_highlights};
const std::string_view javascript_queries[] = {queries::javascript_highlights, queries::jsx_highlights};
const std::string_view json_queries[] = {queries::json_highlights};
const std::string_view yaml_queries[] = {queries::yaml_highlights};
const std::string_view toml_queries[] = {queries::toml_highlights};

constexpr std::string_view js_quotes = "\"'`";

constexpr Texts tsc_args = {"--lsp", "--stdio"};
constexpr Texts stdio_args = {"--stdio"};
constexpr Texts taplo_args = {"lsp", "stdio"};
constexpr Texts cargo_markers = {"Cargo.toml"};
constexpr Texts js_markers = {"package.json", "tsconfig.json", "jsconfig.json"};
constexpr Texts package_markers = {"package.json"};
constexpr Texts taplo_markers = {"Cargo.toml", "pyproject.toml", ".taplo.toml"};

// The last component that names something: trailing separators and "."
// components are skipped; a path ending in "..", the root and the empty
// path have no file name.
std::optional<std::string_view> file_name(const std::string& path) {
  // Trailing slashes go first; then a "." component is removed and the loop looks again. So
  // "a/b/." gives "b", while "./", "/" and "a/.." give none.
  std::string_view rest = path;
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::size_t slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    if (last == "..") return std::nullopt;
    if (last != ".") return last;
    rest.remove_suffix(1);
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Reads the sequence length from the lead byte's high bits. A continuation byte, or a byte of
    // 0xF8 or above, as a lead gives 0 and fails.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, code points past U+10FFFF and UTF-16 surrogates. For example, C0 80
    // decodes to 0, below the two-byte minimum of 0x80.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The text after the last "."; none for "..", for a name without a dot and
// for a name whose only dot is its first character.
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // For "a.tar.gz" the last dot gives "gz". ".bashrc" has its only dot first and gives none. "a."
  // gives an empty extension that no row lists.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z change; every other byte, including the bytes of multi-byte characters, passes
    // through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

// for_path returns the first row that matches, so a name or extension listed in two rows would
// resolve to the earlier row.
const std::array<Language, 9> LANGUAGES = {{
    {"Rust", "rust", rust_extensions, none, "\"", "{[(", rust_servers, tree_sitter_rust, rust_queries, "//"},
    {"TypeScript", "typescript", typescript_extensions, none, js_quotes, "{[(", typescript_servers,
     tree_sitter_typescript, typescript_queries, "//"},
    {"TypeScript JSX", "typescriptreact", tsx_extensions, none, js_quotes, "{[(", typescript_servers,
     tree_sitter_tsx, tsx_queries, "//"},
    {"JavaScript", "javascript", javascript_extensions, none, js_quotes, "{[(", typescript_servers,
     tree_sitter_javascript, javascript_queries, "//"},
    {"JavaScript JSX", "javascriptreact", jsx_extensions, none, js_quotes, "{[(", typescript_servers,
     tree_sitter_javascript, javascript_queries, "//"},
    {"JSON with Comments", "jsonc", jsonc_extensions, jsonc_names, "\"", "{[", json_servers,
     tree_sitter_json, json_queries, "//"},
    {"JSON", "json", json_extensions, json_names, "\"", "{[", json_servers, tree_sitter_json, json_queries, ""},
    {"YAML", "yaml", yaml_extensions, none, "\"'", ":", yaml_servers, tree_sitter_yaml, yaml_queries, "#"},
    {"TOML", "toml", toml_extensions, toml_names, "\"'", "[{", toml_servers, tree_sitter_toml, toml_queries, "#"},
}};

// language::server searches these rows in order by name. The names are all different, so the order
// never decides a lookup.
const std::array<ServerSpec, 6> SERVERS = {{
    {"rust-analyzer", "rust-analyzer", none, "rustup component add rust-analyzer", cargo_markers,
     std::nullopt, 0},
    {"typescript", "tsc", tsc_args, "npm install -g typescript", js_markers, "typescript", 7},
    {"typescript-language-server", "typescript-language-server", stdio_args,
     "npm install -g typescript-language-server typescript@6", js_markers, "typescript-language-server", 0},
    {"vscode-json-language-server", "vscode-json-language-server", stdio_args,
     "npm install -g vscode-langservers-extracted", package_markers, "vscode-langservers-extracted", 0},
    {"yaml-language-server", "yaml-language-server", stdio_args, "npm install -g yaml-language-server", none,
     "yaml-language-server", 0},
    {"taplo", "taplo", taplo_args, "cargo install taplo-cli --features lsp", taplo_markers, std::nullopt, 0},
}};

namespace {

struct CaptureClass {
  std::string_view name;
  Highlight highlight;
};

// Order does not matter here: of_capture takes the longest entry that is a dotted prefix of the
// name. So "string.escape" beats "string" and "variable.builtin" beats "variable", while
// "variable.parameter" falls back to "variable".
constexpr CaptureClass capture_table[] = {
    {"comment", Highlight::Comment},
    {"keyword", Highlight::Keyword},
    {"conditional", Highlight::Keyword},
    {"repeat", Highlight::Keyword},
    {"include", Highlight::Keyword},
    {"exception", Highlight::Keyword},
    {"storageclass", Highlight::Keyword},
    {"string.special.key", Highlight::Property},
    {"string.escape", Highlight::Escape},
    {"string", Highlight::String},
    {"character", Highlight::String},
    {"escape", Highlight::Escape},
    {"number", Highlight::Number},
    {"float", Highlight::Number},
    {"boolean", Highlight::Constant},
    {"constant", Highlight::Constant},
    {"function", Highlight::Function},
    {"method", Highlight::Function},
    {"constructor", Highlight::Type},
    {"type", Highlight::Type},
    {"module", Highlight::Type},
    {"namespace", Highlight::Type},
    {"property", Highlight::Property},
    {"field", Highlight::Property},
    {"variable.builtin", Highlight::VariableBuiltin},
    {"variable.member", Highlight::Property},
    {"variable", Highlight::Variable},
    {"operator", Highlight::Operator},
    {"punctuation.special", Highlight::Operator},
    {"punctuation", Highlight::Punctuation},
    {"attribute", Highlight::Attribute},
    {"tag", Highlight::Tag},
    {"label", Highlight::Label},
};

// True when name equals prefix, or continues it with a "." right after, so "type" covers
// "type.builtin" but not "typeof". A name shorter than the prefix fails the first test.
bool is_dotted_prefix(std::string_view prefix, std::string_view name) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  return name.size() == prefix.size() || name[prefix.size()] == '.';
}

}  // namespace

// Keeps the longest qualifying entry seen so far. A name that no entry covers, such as "spell",
// gives none.
std::optional<Highlight> Highlight::of_capture(std::string_view name) {
  const CaptureClass* best = nullptr;
  for (const CaptureClass& entry : capture_table) {
    if (is_dotted_prefix(entry.name, name) && (best == nullptr || entry.name.size() > best->name.size())) {
      best = &entry;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->highlight;
}

namespace language {

const Language* for_path(const std::filesystem::path& path) {
  // A path with no named last component, or whose name is not valid UTF-8, gets no language.
  std::optional<std::string_view> name = file_name(path.native());
  if (!name || !valid_utf8(*name)) return nullptr;
  for (const Language& row : LANGUAGES) {
    for (std::string_view entry : row.file_names) {
      if (*name == entry) return &row;
    }
  }
  // The extension decides only when no row lists the whole name.
  std::optional<std::string_view> ext = extension(*name);
  if (!ext) return nullptr;
  std::string lower = ascii_lower(*ext);
  for (const Language& row : LANGUAGES) {
    for (std::string_view entry : row.extensions) {
      if (lower == entry) return &row;
    }
  }
  return nullptr;
}

// Returns nullptr for a name that no row has.
const ServerSpec* server(std::string_view name) {
  for (const ServerSpec& row : SERVERS) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace language
}  // namespace velto
