#include "app/workspace/workspace.h"

#include <algorithm>
#include <system_error>

#include "core/paths.h"
#include "core/project.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using FileList = std::shared_ptr<const std::vector<fs::path>>;

constexpr ui::Duration kScanThrottle = std::chrono::seconds(10);
constexpr size_t kScanLimit = 200'000;

bool same_lists(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return paths::same(x, y); });
}

struct Listing {
  std::vector<fs::path> files;
  bool unchanged = false;  // equal to the list the scan started from
};

// Lists the folder in the background, comparing with the previous list
// there too, so the main thread only stores the result.
ui::Task<void> scan(ui::WeakEntity<Workspace> self, fs::path folder, FileList previous, ui::App& app) {
  ui::Task<Listing> listing = app.background_spawn([folder, previous] {
    Listing out{files::list_project(folder, kScanLimit), false};
    out.unchanged = same_lists(out.files, *previous);
    return out;
  });
  Listing result = co_await listing;
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    if (ws.last_scan) ws.last_scan->finished = true;
    if (!(result.unchanged && ws.project_files == previous))
      ws.project_files = std::make_shared<const std::vector<fs::path>>(std::move(result.files));
    ws.feed_picker(cx);
  });
}

// The mode a query's first character selects, typed paths counting as
// files: the picker actions compare modes this way.
PickerMode action_mode(std::string_view text) {
  if (!text.empty() && text.front() == ':') return PickerMode::Line;
  if (!text.empty() && text.front() == '>') return PickerMode::Commands;
  return PickerMode::Files;
}

}  // namespace

void Workspace::scan_project(Cx& cx) {
  if (!folder) return;
  ui::Instant now = cx->now();
  if (last_scan && (now < last_scan->started || now - last_scan->started < kScanThrottle)) return;
  last_scan = LastScan{now, false};
  scan_task = cx.spawn([folder = *folder, previous = project_files](ui::WeakEntity<Workspace> self, ui::App& app) {
    return scan(std::move(self), folder, previous, app);
  });
}

PickerFiles Workspace::quick_open_files(const ui::App& app) const {
  PickerFiles files;
  std::optional<fs::path> current;
  if (active && *active < editors.size()) current = editors[*active].read(app).path;
  for (const fs::path& path : recent) {
    if (current && paths::same(path, *current)) continue;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    if (folder && paths::starts_with(path, *folder))
      files.recent.push_back(paths::normal(path).lexically_relative(paths::normal(*folder)));
    else
      files.recent.push_back(path);
  }
  files.project = project_files;
  files.scanning = last_scan && !last_scan->finished;
  files.has_folder = folder.has_value();
  return files;
}

void Workspace::feed_picker(Cx& cx) {
  if (!picker) return;
  PickerFiles fresh = quick_open_files(cx);
  picker->update(cx, [&](Picker& p, Picker::Context& pcx) {
    const PickerFiles& held = p.files;
    bool same_project = held.project == fresh.project || same_lists(*held.project, *fresh.project);
    if (held.recent == fresh.recent && same_project && held.scanning == fresh.scanning &&
        held.has_folder == fresh.has_folder)
      return;
    p.files = std::move(fresh);
    p.duplicates = picker::duplicates(p.files);
    p.update_matches(pcx);
  });
}

void Workspace::open_picker(std::string_view prefix, ui::Window& window, Cx& cx) {
  if (picker) {
    picker->update(cx, [&](Picker& p, Picker::Context& pcx) {
      if (action_mode(p.query.read(pcx).text) == action_mode(prefix)) {
        p.select_next(pcx);  // the same action again walks down the rows
        return;
      }
      p.query.update(pcx, [&](TextField& field, TextField::Context& fcx) {
        field.set_text("", fcx);
        field.type_text(prefix, fcx);
      });
      p.update_matches(pcx);
    });
    return;
  }
  size_t lines = active && *active < editors.size() ? editors[*active].read(cx).document.rope.len_lines() : 0;
  ui::Entity<Picker> opened =
      Picker::new_(quick_open_files(cx), picker::current_shortcuts(), lines, prefix, window, cx);
  child_subscriptions[opened.id()] = cx.subscribe<PickerEvent>(
      opened, [](Workspace& ws, ui::Entity<Picker>, const PickerEvent& event, Cx& c) { ws.on_picker_event(event, c); });
  picker = opened;
  window.focus(opened.read(cx).query.read(cx).focus_handle);
  cx.notify();
}

}  // namespace velto::workspace
