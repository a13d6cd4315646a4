#include "app/lsp/lsp.h"

#include <algorithm>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

bool Server::notify(std::string_view method, Json params) const {
  if (!reachable()) return false;
  client->notify(method, std::move(params));
  return true;
}

Server* Lsp::server(std::optional<size_t> index) {
  if (!index || *index >= servers.size()) return nullptr;
  return &servers[*index];
}

const Server* Lsp::server(std::optional<size_t> index) const {
  if (!index || *index >= servers.size()) return nullptr;
  return &servers[*index];
}

namespace {

// Component by component, so "/a//b" and "/a/b" name the same root.
bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return x == y || (x.empty() && y.empty()); });
}

}  // namespace

size_t Lsp::find_or_add(std::vector<const ServerSpec*> candidates, const fs::path& root) {
  const ServerSpec* first = candidates.front();
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    if (s.status == ServerStatus::Stopped) continue;
    if (s.candidates.front()->name == first->name && same_path(s.root, root)) return i;
  }
  Server added;
  added.candidates = std::move(candidates);
  added.root = root;
  added.spec = first;
  servers.push_back(std::move(added));
  return servers.size() - 1;
}

void Lsp::forget_editor(size_t index, ui::EntityId editor) {
  if (index >= servers.size()) return;
  std::erase_if(servers[index].editors, [&](const AttachedEditor& e) { return e.editor.id() == editor; });
}

namespace lsp {

std::vector<const ServerSpec*> candidates(const Language& language,
                                          const std::map<std::string, std::vector<std::string>>& overrides) {
  std::vector<const ServerSpec*> out;
  for (std::string_view name : language.servers) {
    const ServerSpec* spec = language::server(name);
    if (!spec) continue;
    auto entry = overrides.find(std::string(name));
    if (entry != overrides.end() && entry->second.empty()) continue;
    out.push_back(spec);
  }
  return out;
}

namespace {

bool is_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace

fs::path project_root(const fs::path& file, const std::optional<fs::path>& folder,
                      std::span<const std::string_view> markers) {
  if (folder && is_prefix(*folder, file)) return *folder;
  fs::path start = file.has_parent_path() ? file.parent_path() : fs::path("/");
  for (fs::path dir = start;; dir = dir.parent_path()) {
    for (std::string_view marker : markers) {
      std::error_code ec;
      if (fs::exists(dir / marker, ec)) return dir;
    }
    if (dir == dir.parent_path()) break;
  }
  return start;
}

}  // namespace lsp
}  // namespace velto
