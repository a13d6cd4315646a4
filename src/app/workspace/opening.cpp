/*
 * Opens files and folders in a workspace. open shows the system open panel, and open_chosen later
 * hands the choice back to open_paths on the workspace. open_paths splits the paths into
 * directories and files. When the folder stays the same, it opens the files at once. Otherwise it
 * asks about unsaved editors first, then switch_folder closes every editor, stops the language
 * servers, clears the history and sets the new folder before opening the files. open_path reuses
 * an editor that already holds the same file; otherwise it loads the file, creates an Editor,
 * attaches it to the folder's server and inserts it.
 */
#include "app/workspace/workspace.h"

#include <fmt/format.h>

#include <system_error>

#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

// 8 MiB: loaded texts of at least this size are released on a background thread.
constexpr size_t kFreeElsewhereBytes = 8 * 1024 * 1024;

// Waits for the open panel and opens what was chosen.
ui::Task<void> open_chosen(ui::WeakEntity<Workspace> self,
                           ui::OneshotReceiver<std::optional<std::vector<fs::path>>> answer, ui::App& app) {
  // The outer optional is empty when no answer arrives; the inner one is empty when nothing was
  // chosen. Both cases, and an empty selection, end the task.
  ui::Task<std::optional<std::optional<std::vector<fs::path>>>> next = answer.recv();
  std::optional<std::optional<std::vector<fs::path>>> chosen = co_await next;
  if (!chosen || !*chosen || (*chosen)->empty()) co_return;
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    // When window_of finds no window, the choice is dropped.
    if (ui::Window* window = window_of(cx)) ws.open_paths(std::move(**chosen), *window, cx);
  });
}

}  // namespace

// Compares paths with paths::same, so two spellings of one file match; the first matching index
// wins.
std::optional<size_t> Workspace::editor_for(const fs::path& path, const ui::App& app) const {
  for (size_t i = 0; i < editors.size(); ++i) {
    const std::optional<fs::path>& p = editors[i].read(app).path;
    if (p && paths::same(*p, path)) return i;
  }
  return std::nullopt;
}

std::optional<ui::Entity<Editor>> Workspace::open_path(const fs::path& path, bool activate, ui::Window& window,
                                                       Cx& cx) {
  // An already open file is not reloaded from disk. It is only activated when asked, and the
  // existing entity is returned.
  if (std::optional<size_t> open = editor_for(path, cx)) {
    if (activate) this->activate(*open, window, cx);
    return editors[*open];
  }
  auto loaded = files::load(path);
  if (!loaded) {
    // A load failure becomes a notice, and the caller sees only nullopt.
    notices.emplace_back(fmt::format("Can't open {}: {}.", files::display_name(path), loaded.error().text()));
    cx.notify();
    return std::nullopt;
  }
  std::shared_ptr<ServerLink> manager = lsp::link(lsp.downgrade());
  ui::Entity<Editor> editor = cx->new_entity<Editor>([&](Editor::Cx& ecx) {
    return Editor::create(path, loaded->text, loaded->stamp, 0, manager, window, ecx, Utf8::Checked);
  });
  // The document holds its own copy; returning a large file's bytes to the
  // system takes milliseconds, which the main thread need not wait for.
  if (loaded->text.view().size() >= kFreeElsewhereBytes)
    cx->dispatcher()->post_background([bytes = std::make_shared<FileText>(std::move(loaded->text))]() mutable {
      // Smaller texts are freed on the main thread when loaded goes out of scope.
      bytes.reset();
    });
  // The server is attached before insertion, using the workspace's current folder.
  editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { e.attach_server(folder, ecx); });
  size_t index = insert_editor(editor, cx);
  if (activate) this->activate(index, window, cx);
  return editor;
}

// When is_directory fails, ec is set and the result is false, so a missing path is treated as a
// file and open_path turns the failure into a notice.
void Workspace::open_paths(std::vector<fs::path> paths, ui::Window& window, Cx& cx) {
  std::vector<fs::path> directories, files;
  for (fs::path& path : paths) {
    std::error_code ec;
    (fs::is_directory(path, ec) ? directories : files).push_back(std::move(path));
  }
  // Only the first directory counts; any others are dropped. Example: for ["/a", "/a/x.txt"] with
  // folder /a, x.txt opens in place; with folder /c, the user is asked about unsaved editors, then
  // the folder switches to /a and x.txt opens.
  if (directories.empty() || (folder && paths::same(*folder, directories.front()))) {
    for (const fs::path& file : files) (void)open_path(file, true, window, cx);
    return;
  }
  // Every editor is passed, since the switch closes them all.
  confirm_unsaved(
      editors,
      [to = std::move(directories.front()), files = std::move(files)](Workspace& ws, ui::Window& w, Cx& c) {
        ws.switch_folder(to, files, w, c);
      },
      window, cx);
}

void Workspace::switch_folder(fs::path to, std::vector<fs::path> files, ui::Window& window, Cx& cx) {
  while (!editors.empty()) remove_editor(editors.size() - 1, window, cx);
  lsp.update(cx, [](Lsp& manager, Lsp::Cx& lcx) { manager.stop_all(lcx); });
  // The back, forward and recent lists are cleared so that none of them points into the old
  // folder.
  back.clear();
  forward.clear();
  recent.clear();
  set_folder(std::move(to), cx);
  sidebar = true;
  for (const fs::path& file : files) (void)open_path(file, true, window, cx);
}

void Workspace::set_folder(fs::path path, Cx& cx) {
  folder = path;
  tree.update(cx, [&](FileTree& t, FileTree::Context& tcx) { t.set_root(path, tcx); });
  // The old folder's list is replaced with an empty one before the scan, so nothing from it
  // reaches the picker.
  project_files = std::make_shared<const std::vector<std::string>>();
  // Clearing last_scan keeps scan_project's throttle from skipping the scan of the new folder.
  last_scan.reset();
  scan_project(cx);
  // An open quick open lets go of the old folder's files at once: a relative
  // path of theirs must never be joined to the new folder.
  feed_picker(cx);
  schedule_save(cx);
  cx.notify();
}

void Workspace::open(ui::Window&, Cx& cx) {
  ui::OpenPanelOptions options{true, true, true, "Open"};
  auto answer = cx->prompt_for_paths(options);
  // Detached, the task runs by itself; its weak handle does not keep the workspace alive while the
  // panel is open.
  cx.spawn([answer = std::move(answer)](ui::WeakEntity<Workspace> self, ui::App& app) mutable {
      return open_chosen(std::move(self), std::move(answer), app);
    }).detach();
}

}  // namespace velto::workspace
