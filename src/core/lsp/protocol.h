// The Language Server Protocol messages this program sends and reads: pure
// functions from plain values to JSON parameter objects, and lenient readers
// that turn server replies into plain records (a missing or mistyped field
// degrades one element, never the whole reply). Key order is wire order.
#pragma once

#include "core/lsp/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::protocol {

// "file://" followed by the path's UTF-8 bytes, everything but ASCII letters,
// digits and "-._~/" percent-encoded.
std::string uri_of(const std::filesystem::path& path);
// The path of a "file://" URI: nothing for another scheme, a bad or NUL
// escape, a host other than "localhost", or bytes that are not UTF-8.
std::optional<std::filesystem::path> path_of(std::string_view uri);

// [{"uri", "name"}] for the project root.
Json workspace_folders(const std::filesystem::path& root);

}  // namespace velto::protocol
