#include "core/lsp/protocol.h"

#include "core/lsp/lossy.h"

namespace velto::protocol {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string uri_of(const std::filesystem::path& path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = utf8::lossy(path.native());
  std::string out = "file://";
  out.reserve(out.size() + text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::optional<std::filesystem::path> path_of(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  // An authority names the machine; only this one can be opened.
  if (!rest.empty() && rest.front() != '/') {
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (host != "localhost" || slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\0') return std::nullopt;
    if (rest[i] != '%') {
      bytes += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char byte = static_cast<char>(hi * 16 + lo);
    // A NUL would cut the path short in every system call.
    if (byte == '\0') return std::nullopt;
    bytes += byte;
    i += 2;
  }
  if (!utf8::valid(bytes)) return std::nullopt;
  return std::filesystem::path(bytes);
}

Json workspace_folders(const std::filesystem::path& root) {
  // The last component, as a path's components see it: a trailing separator
  // or "." is no component of its own.
  std::filesystem::path last;
  for (const auto& part : root)
    if (!part.empty() && part != ".") last = part;
  std::string name;
  if (last.empty() || last == ".." || last == root.root_directory() || last == root.root_name())
    name = utf8::lossy(root.native());
  else
    name = utf8::lossy(last.native());
  Json folder = Json::object();
  folder["uri"] = uri_of(root);
  folder["name"] = name;
  return Json::array({folder});
}

}  // namespace velto::protocol
