#include "app/workspace/workspace.h"

#include <algorithm>
#include <system_error>

#include "core/paths.h"
#include "core/project.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using FileList = std::shared_ptr<const std::vector<std::string>>;

constexpr ui::Duration kScanThrottle = std::chrono::seconds(10);
constexpr size_t kScanLimit = 200'000;

// Listed paths are normal already, so equal text settles nearly every pair
// without building normal forms.
bool same_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
    return x == y || paths::same(fs::path(x), fs::path(y));
  });
}

bool same_files(const PickerFiles& held, const PickerFiles& fresh) {
  return held.scanning == fresh.scanning && held.has_folder == fresh.has_folder && held.recent == fresh.recent &&
         (held.project == fresh.project || same_lists(*held.project, *fresh.project));
}

// Drops lists on a background thread: the last reference to a project's
// list frees a hundred thousand paths, too long for a frame.
void release_in_background(ui::App& app, FileList a, FileList b) {
  app.dispatcher()->post_background([a = std::move(a), b = std::move(b)]() mutable {
    a.reset();
    b.reset();
  });
}

struct Listing {
  std::vector<std::string> files;
  bool unchanged = false;  // equal to the list the scan started from
};

// Lists the folder in the background and compares it with the previous
// list there too (an unchanged listing is dropped there), so the main
// thread only stores the result.
ui::Task<void> scan(ui::WeakEntity<Workspace> self, fs::path folder, FileList previous, ui::App& app) {
  ui::Task<Listing> listing = app.background_spawn([folder, previous] {
    Listing out{files::list_project(folder, kScanLimit), false};
    out.unchanged = same_lists(out.files, *previous);
    if (out.unchanged) std::vector<std::string>().swap(out.files);
    return out;
  });
  Listing result = co_await listing;
  FileList retired;
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    if (ws.last_scan) ws.last_scan->finished = true;
    if (!result.unchanged)
      retired = std::exchange(ws.project_files, std::make_shared<const std::vector<std::string>>(std::move(result.files)));
    else if (ws.project_files != previous)
      retired = std::exchange(ws.project_files, previous);  // the listing equals it
    ws.feed_picker(cx);
  });
  release_in_background(app, std::move(retired), std::move(previous));
}

struct Ranked {
  std::vector<size_t> duplicates;
  std::vector<picker::Match> matches;
};

// Ranks `files` for `query` in the background and hands both to the picker
// together, so its rows always index the files it holds. A query typed in
// the meantime is ranked again at once.
ui::Task<void> rank_then_feed(ui::WeakEntity<Workspace> self, ui::EntityId picker_id, std::string query,
                              PickerFiles files, ui::App& app) {
  ui::Task<Ranked> ranking = app.background_spawn([query, files] {
    Ranked out{picker::duplicates(files), {}};
    std::string_view text = picker::mode_of(query).text;
    out.matches = picker::ordered(text, picker::best(text, files, out.duplicates));
    return out;
  });
  Ranked ranked = co_await ranking;
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    if (!ws.picker || ws.picker->id() != picker_id) return;
    ws.picker->update(cx, [&](Picker& p, Picker::Context& pcx) {
      release_in_background(app, std::exchange(p.files, std::move(files)).project, nullptr);
      p.duplicates = std::move(ranked.duplicates);
      if (p.query.read(pcx).text != query) {
        p.update_matches(pcx);
        return;
      }
      p.matches = std::move(ranked.matches);
      p.resolved.reset();
      p.selected = 0;
      p.scroll.scroll_to_item(0, ui::ScrollStrategy::Top);
      pcx.notify();
    });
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
  const Picker& held = picker->read(cx);
  if (same_files(held.files, fresh)) return;
  std::string query(held.query.read(cx).text);
  picker::ModeText mode = picker::mode_of(query);
  if (mode.mode == PickerMode::Files && !mode.text.empty()) {
    // Scoring every file for a typed query is the one long step: off the main thread.
    feed_task = cx.spawn([id = picker->id(), query, fresh = std::move(fresh)](ui::WeakEntity<Workspace> self,
                                                                             ui::App& app) mutable {
      return rank_then_feed(std::move(self), id, std::move(query), std::move(fresh), app);
    });
    return;
  }
  feed_task.reset();
  picker->update(cx, [&](Picker& p, Picker::Context& pcx) {
    release_in_background(pcx, std::exchange(p.files, std::move(fresh)).project, nullptr);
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
