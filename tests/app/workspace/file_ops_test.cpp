// The file tree's requests carried out by the workspace: create, rename
// (open editors and the path lists following), move to the trash behind
// its question; paths to the clipboard; revealing in the file manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings/settings_window.h"
#include "app/workspace/workspace_fixture.h"
#include "core/lsp/protocol.h"
#include "core/ops_typing.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FileOps : public testing::WorkspaceTest {
 protected:
  fs::path proj() const { return work() / "proj"; }
  // Where the trash tests expect a moved entry to land, under the test's home folder.
  fs::path trash() const { return home() / ".local/share/Trash/files"; }

  // A project with src/a.txt, src/b.rs and notes.md, all three open, notes.md active.
  // Rust files get a server that is never found, so no server process starts.
  void open_project() {
    write(config_file("config.toml"), "[servers]\nrust-analyzer = [\"not-installed-anywhere\"]\n");
    write("proj/src/a.txt", "alpha\n");
    write("proj/src/b.rs", "fn b() {}\n");
    write("proj/notes.md", "notes\n");
    launch({"proj", "proj/src/a.txt", "proj/src/b.rs", "proj/notes.md"});
    in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(2, w, c); });
  }
  void edit(size_t tab) {
    // Types 'x' at the caret, which makes that tab's document dirty.
    in_editor(tab, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  }
  // Types into the tree's inline field and presses Enter.
  void name_it(std::string_view name) {
    // Ctrl-A first selects whatever the field already holds, such as the old name on a rename, so
    // the typed name replaces it.
    keys("ctrl-a");
    type(name);
    keys("enter");
  }
  void trash(const fs::path& path) {
    in_workspace([&](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.trash_entry(path, w, c); });
  }
  void answer(size_t button) {
    // Button indices follow the prompt's button list: 0 is Move to Trash and 1 is Cancel.
    cx_.platform().answer_prompt(button);
    cx_.run_until_parked();
  }
  std::string clipboard() {
    const auto& item = cx_.platform().clipboard();
    // The first entry's text, or an empty string when the clipboard holds nothing.
    return item ? item->entries.at(0).text : "";
  }
  static std::vector<fs::path> paths_of(const std::vector<Location>& list) {
    // Drops the offsets so history lists can be compared by path alone.
    std::vector<fs::path> out;
    for (const Location& l : list) out.push_back(l.path);
    return out;
  }
};

TEST_F(FileOps, CreatingAFileOpensItAndAFolderShowsExpanded) {
  open_project();
  // false asks for a file, created inside src once the name is entered.
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_create_in(proj() / "src", false, w, c); });
  name_it("new.txt");
  EXPECT_TRUE(fs::is_regular_file(proj() / "src/new.txt"));
  // The new file opens in a fourth tab and becomes the active one.
  EXPECT_EQ(editor(*ws().active).path, proj() / "src/new.txt");
  EXPECT_EQ(ws().editors.size(), 4u);
  // Listed again at once, however recent the last listing.
  EXPECT_THAT(*ws().project_files, ElementsAre("notes.md", "src/a.txt", "src/b.rs", "src/new.txt"));

  // true asks for a folder; a folder opens no tab, so the count stays at four.
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_create_in(proj(), true, w, c); });
  name_it("pkg");
  EXPECT_TRUE(fs::is_directory(proj() / "pkg"));
  EXPECT_TRUE(ws().tree.read(app()).expanded.contains(proj() / "pkg"));
  EXPECT_EQ(ws().editors.size(), 4u);

  // A taken name and an invalid one: notices; the invalid one keeps the field open.
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_create_in(proj(), false, w, c); });
  name_it("notes.md");
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_create_in(proj(), false, w, c); });
  name_it("a/b");
  EXPECT_THAT(notice_texts(), ElementsAre("Can't create notes.md: notes.md already exists; choose another name.",
                                          "Names can't contain /. Press Enter to try again."));
  EXPECT_TRUE(ws().tree.read(app()).editing.has_value());
  // Creating over an existing name left that file's contents unchanged.
  EXPECT_EQ(testing::read_file(proj() / "notes.md"), "notes\n");
}

TEST_F(FileOps, RenamingAFolderRepointsEverythingInside) {
  open_project();
  edit(0);  // a.txt keeps its unsaved edit through the rename
  fs::path a = proj() / "src/a.txt", b = proj() / "src/b.rs", notes = proj() / "notes.md";
  in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx&) {
    // The seeded lists hold a file inside src, a file outside it and the folder itself, so the
    // rename must rewrite some entries and keep others.
    s.back = {Location{a, 3}, Location{notes, 1}};
    s.forward = {Location{proj() / "src", 0}};
    // srcs/other.txt begins with the same letters as src but is not inside it, so it must stay as
    // it is.
    s.closed = {proj() / "src/old.txt", proj() / "srcs/other.txt"};
  });
  // b.rs has a server entry even though the configured program is not installed.
  std::optional<size_t> b_server = editor(1).server;
  ASSERT_TRUE(b_server.has_value());

  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_rename_at(proj() / "src", w, c); });
  name_it("lib");
  fs::path a2 = proj() / "lib/a.txt", b2 = proj() / "lib/b.rs";
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{a2, b2, notes}));
  // The typed 'x' before alpha survives, and the document stays unsaved.
  EXPECT_EQ(editor(0).document.rope.to_string(), "xalpha\n");
  EXPECT_NE(editor(0).document.revision, editor(0).document.saved_revision);
  EXPECT_TRUE(editor(0).stamp.has_value());
  // Only which paths recent holds is checked, not their order.
  EXPECT_THAT(ws().recent, ::testing::UnorderedElementsAre(a2, b2, notes));
  EXPECT_THAT(ws().closed, ElementsAre(proj() / "lib/old.txt", proj() / "srcs/other.txt"));
  EXPECT_THAT(paths_of(ws().back), ElementsAre(a2, notes));
  // Entries are re-pointed in place and keep their offsets.
  EXPECT_EQ(ws().back[0].offset, 3u);
  // An entry naming the renamed folder itself follows it to lib.
  EXPECT_THAT(paths_of(ws().forward), ElementsAre(proj() / "lib"));
  EXPECT_THAT(*ws().project_files, ElementsAre("lib/a.txt", "lib/b.rs", "notes.md"));
  // b.rs went back to a server under its new name.
  ASSERT_TRUE(editor(1).server.has_value());
  const Server& server = ws().lsp.read(app()).servers.at(*editor(1).server);
  // A single editor entry, under the new URI, means the old one was not left beside it.
  ASSERT_EQ(server.editors.size(), 1u);
  EXPECT_EQ(server.editors[0].uri, protocol::uri_of(b2));

  // A file taking another language: .txt to .rs.
  EXPECT_EQ(editor(0).document.language, nullptr);
  // Before this rename a.txt has no language, because .txt gives none.
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(0, w, c); });  // shows lib's rows
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_rename_at(a2, w, c); });
  name_it("a.rs");
  ASSERT_NE(editor(0).document.language, nullptr);
  EXPECT_EQ(editor(0).document.language->name, "Rust");
  // Taking the Rust language also gives the editor a server.
  EXPECT_TRUE(editor(0).server.has_value());
  EXPECT_EQ(editor(0).path, proj() / "lib/a.rs");

  // A taken name: a notice, nothing re-pointed.
  in_tree([&](FileTree& t, ui::Window& w, FileTree::Context& c) { t.begin_rename_at(notes, w, c); });
  // lib is now a folder, so the name is taken.
  name_it("lib");
  EXPECT_THAT(notice_texts(), ElementsAre("Can't rename notes.md to lib: lib already exists; choose another name."));
  EXPECT_EQ(editor(2).path, notes);
}

TEST_F(FileOps, TrashAsksThenClosesTheTabsAndForgetsThePaths) {
  open_project();
  fs::path src = proj() / "src";
  in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx&) {
    s.back = {Location{src / "a.txt", 3}, Location{proj() / "notes.md", 1}};
    s.forward = {Location{src / "b.rs", 0}};
    s.closed = {src / "old.txt"};
  });
  // The active tab is a.txt, inside the folder that is about to be trashed.
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(0, w, c); });

  trash(src);
  const ui::PromptRequest* prompt = cx_.platform().pending_prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->message, "Move src to the Trash?");
  EXPECT_EQ(prompt->detail, "It stays in the Trash until you empty it, and your file manager can put it back.");
  EXPECT_THAT(prompt->buttons, ElementsAre("Move to Trash", "Cancel"));
  // On Cancel nothing moves, no tab closes and no notice appears.
  answer(1);
  EXPECT_TRUE(fs::exists(src / "a.txt"));
  EXPECT_EQ(ws().editors.size(), 3u);
  EXPECT_THAT(notice_texts(), IsEmpty());

  trash(src);
  answer(0);
  EXPECT_FALSE(fs::exists(src));
  // The folder lands in the trash whole, and its file keeps the same content.
  EXPECT_EQ(testing::read_file(trash() / "src/a.txt"), "alpha\n");
  EXPECT_EQ(tab_paths(), std::vector<fs::path>{proj() / "notes.md"});
  // With a.txt and b.rs closed, only notes.md is left, at index 0.
  EXPECT_EQ(ws().active, 0u);
  // Every path inside src is dropped from closed, back, forward, recent and the project file list.
  EXPECT_THAT(ws().closed, IsEmpty());
  EXPECT_THAT(ws().recent, ElementsAre(proj() / "notes.md"));
  EXPECT_THAT(paths_of(ws().back), ElementsAre(proj() / "notes.md"));
  EXPECT_THAT(ws().forward, IsEmpty());
  EXPECT_THAT(*ws().project_files, ElementsAre("notes.md"));
}

TEST_F(FileOps, UnsavedEditsStopTheTrashBeforeAndAfterTheQuestion) {
  open_project();
  edit(2);
  // A dirty file inside the folder refuses the move before any question is asked.
  trash(proj());  // the folder holds the dirty notes.md
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
  EXPECT_THAT(notice_texts(), ElementsAre("notes.md has unsaved changes. Save or close it first."));

  trash(proj() / "src/b.rs");  // a clean file is asked about while another is dirty
  ASSERT_TRUE(cx_.platform().has_pending_prompt());
  // The check runs again after the answer, so an edit made while the prompt was open still stops
  // the move.
  edit(1);  // edited while the question is open
  answer(0);
  EXPECT_EQ(notice_texts().back(),
            "Can't move b.rs to the Trash: an open file has unsaved changes. Save or close that file first.");
  EXPECT_TRUE(fs::exists(proj() / "src/b.rs"));

  // The trash itself failing: its folder is a file.
  write(home() / ".local/share/Trash", "not a folder");
  // With a plain file where the Trash folder should be, the move itself fails, and the notice
  // carries the system's reason.
  trash(proj() / "src/a.txt");
  answer(0);
  EXPECT_EQ(notice_texts().back(), "Can't move a.txt to the Trash: Not a directory.");
  // A failed move closes no tab.
  EXPECT_EQ(ws().editors.size(), 3u);
}

TEST_F(FileOps, PathsToTheClipboardAndToTheFileManager) {
  fs::path outside = write("outside.txt", "o");
  open_project();
  struct Case {
    fs::path path;
    bool relative;
    std::string text;
  };
  // Relative paths are taken against proj and normalised: src//./a.txt becomes src/a.txt, proj
  // itself gives an empty string, and a path outside proj falls back to its absolute form.
  const Case cases[] = {
      {proj() / "src/a.txt", true, "src/a.txt"},
      {proj() / "src/a.txt", false, (proj() / "src/a.txt").string()},
      {proj() / "src//./a.txt", true, "src/a.txt"},
      {proj(), true, ""},
      {outside, true, outside.string()},
      {fs::path(proj().string() + "/bad\xff.txt"), true, "bad\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx& cx) { s.copy_path_of(c.path, c.relative, cx); });
    EXPECT_EQ(clipboard(), c.text) << c.path << " relative=" << c.relative;
    // Each copy puts plain text only, with no metadata attached.
    EXPECT_FALSE(cx_.platform().clipboard()->entries.at(0).metadata.has_value());
  }

  // The actions work on the active editor: notes.md, then the untitled one (nothing).
  app().update_window(*main_window(), [](ui::Window& w, ui::App&) {
    // CopyRelativePath works on the active tab, notes.md, and gives its path relative to proj.
    w.dispatch_action(std::make_shared<workspace::CopyRelativePath>());
  });
  cx_.run_until_parked();
  EXPECT_EQ(clipboard(), "notes.md");
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) {
    std::shared_ptr<ServerLink> lsp = lsp::link(s.lsp.downgrade());
    // An untitled editor has no path, so the path actions that follow have nothing to act on.
    ui::Entity<Editor> untitled = c->new_entity<Editor>(
        [&](Editor::Cx& ec) { return Editor::create(std::nullopt, "", std::nullopt, 1, lsp, w, ec); });
    s.activate(s.insert_editor(untitled, c), w, c);
  });
  app().update_window(*main_window(), [](ui::Window& w, ui::App&) {
    w.dispatch_action(std::make_shared<workspace::CopyPath>());
    w.dispatch_action(std::make_shared<workspace::RevealInFinder>());
  });
  cx_.run_until_parked();
  // The clipboard still holds notes.md from before, and nothing was revealed.
  EXPECT_EQ(clipboard(), "notes.md");
  EXPECT_THAT(cx_.platform().revealed(), IsEmpty());

  in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx& c) { s.reveal_in_finder_of(proj() / "notes.md", c); });
  // The platform records each revealed path, and a success adds no notice.
  EXPECT_THAT(cx_.platform().revealed(), ElementsAre(proj() / "notes.md"));
  EXPECT_THAT(notice_texts(), IsEmpty());
  // Nothing could show it: the user hears why.
  cx_.platform().fail_desktop("xdg-open could not be started (No such file or directory)");
  // After fail_desktop the next desktop call fails with that reason.
  in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx& c) { s.reveal_in_finder_of(proj() / "notes.md", c); });
  // The notice quotes the desktop's reason and ends with a full stop.
  EXPECT_THAT(notice_texts(), ElementsAre("Can't show notes.md in the file manager: xdg-open could not be started "
                                          "(No such file or directory)."));
}

// The main window says it as well as the settings window's status line.
TEST_F(FileOps, AConfigFolderTheDesktopCannotShowIsANoticeToo) {
  launch();
  settings_window::open(app());
  cx_.run_until_parked();
  std::optional<ui::Entity<SettingsWindow>> settings;
  // The settings window is found by scanning every window for a SettingsWindow root.
  for (ui::WindowId id : app().windows())
    if (auto root = app().window(id)->root<SettingsWindow>()) settings = root;
  ASSERT_TRUE(settings);
  cx_.platform().fail_desktop("xdg-open found no program to open it");
  settings->update(app(), [](SettingsWindow& w, SettingsWindow::Cx& c) { w.show_folder(c); });
  cx_.run_until_parked();
  const std::string why = "Can't show config folder in the file manager: xdg-open found no program to open it";
  EXPECT_EQ(settings->read(app()).status->str(), why);
  // The status line and the notice share one text; only the notice adds the closing full stop.
  EXPECT_THAT(notice_texts(), ElementsAre(why + "."));
}

}  // namespace
}  // namespace velto::workspace
