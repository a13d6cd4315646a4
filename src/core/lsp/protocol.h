// The Language Server Protocol messages this program sends and reads: pure
// functions from plain values to JSON parameter objects, and lenient readers
// that turn server replies into plain records (a missing or mistyped field
// degrades one element, never the whole reply). Key order is wire order.
#pragma once

#include "core/document.h"
#include "core/lsp/json.h"
#include "core/text.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

// What a server said it can do, from its "initialize" result.
struct ServerCapabilities {
  std::vector<std::string> trigger_characters;
  bool full_sync = false;  // send whole texts instead of incremental changes
  bool completion = false;
  bool resolve = false;
  bool hover = false;
  bool definition = false;
  bool formatting = false;
  bool diagnostic = false;
};

// One diagnostic as a server sent it, positions still in server terms.
struct ServerDiagnostic {
  std::string message;
  std::optional<std::string> source;
  Position start;
  Position end;
  Severity severity = Severity::Error;
  bool operator==(const ServerDiagnostic&) const = default;
};

struct TextEdit {
  Position start;
  Position end;
  std::string new_text;
  bool operator==(const TextEdit&) const = default;
};

struct CompletionItem {
  std::string label;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> kind;
  std::string filter_text;
  std::string sort_text;
  std::string insert_text;
  std::optional<TextEdit> text_edit;
  std::vector<TextEdit> additional_edits;
  Json raw;  // sent back unchanged by "completionItem/resolve"
};

// A definition target.
struct Location {
  std::string uri;
  Position start;
  Position end;
  bool operator==(const Location&) const = default;
};

namespace protocol {

// "file://" followed by the path's UTF-8 bytes, everything but ASCII letters,
// digits and "-._~/" percent-encoded.
std::string uri_of(const std::filesystem::path& path);
// The path of a "file://" URI: nothing for another scheme, a bad or NUL
// escape, a host other than "localhost", or bytes that are not UTF-8.
std::optional<std::filesystem::path> path_of(std::string_view uri);

// [{"uri", "name"}] for the project root.
Json workspace_folders(const std::filesystem::path& root);

// Builders of parameter objects.
Json position(std::uint32_t line, std::uint32_t character);
Json document(std::string_view uri);
Json document_position(std::string_view uri, std::uint32_t line, std::uint32_t character);
// Without a trigger character the request was explicit (triggerKind 1).
Json completion_params(std::string_view uri, std::uint32_t line, std::uint32_t character,
                       std::optional<char32_t> trigger);
Json formatting_params(std::string_view uri, std::size_t indent_width, bool tabs);
Json did_open(std::string_view uri, std::string_view language_id, std::int64_t version, std::string_view text);
// With a whole text (full synchronisation) the queued changes are not sent.
Json did_change(std::string_view uri, std::int64_t version, const std::vector<ContentChange>& changes,
                std::optional<std::string_view> whole_text);
Json initialize(const std::filesystem::path& root, Json initialization_options);

// Readers: lenient, never failing.
ServerCapabilities capabilities(const Json& initialize_result);
// "textDocument/publishDiagnostics" params: the document's URI and its list.
std::optional<std::pair<std::string, std::vector<ServerDiagnostic>>> diagnostics(const Json& params);
std::vector<ServerDiagnostic> diagnostic_list(const Json& value);
// Only a "full" report gives a list; "unchanged" and anything else give nothing.
std::optional<std::vector<ServerDiagnostic>> pulled_diagnostics(const Json& result);
struct Completion {
  std::vector<CompletionItem> items;
  bool incomplete = false;
};
Completion completion(const Json& result);
std::optional<std::string> hover(const Json& result);
std::vector<Location> locations(const Json& result);
std::vector<TextEdit> text_edits(const Json& value);
std::optional<TextEdit> read_edit(const Json& value);
std::optional<std::pair<Position, Position>> read_range(const Json& value);

}  // namespace protocol

namespace hover {
// The text of one hover content element: a string, or an object's "value".
std::optional<std::string> piece(const Json& element);
}  // namespace hover

}  // namespace velto
