/*
 * Changes the configuration files as text, one value at a time. set_key and remove_key pass each
 * statement through toml_lines::rewrite and decide with a few flags whether to keep, replace,
 * prepend before or drop it. update is the read-edit-save step: a missing file starts from a given
 * text, and a failure at any stage comes back as a message. write and remove go through
 * save_checked, which parses the edited config.toml before anything is saved and returns the
 * parsed settings.
 */
#include "app/settings/config_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/config/toml_lines.h"
#include "core/files.h"

namespace velto::config_writer {
namespace {

// A whole number gets ".0": 14 becomes "14.0" and -2 becomes "-2.0". Text with any other
// character, such as "1.5" or "1e+20", is left as fmt made it.
std::string float_text(float value) {
  std::string out = fmt::format("{}", value);  // the shortest text that reads back as this float
  if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";
  return out;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string format(const Value& value) {
  if (auto* s = std::get_if<std::string>(&value)) return toml_lines::quoted(*s);
  if (auto* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
  if (auto* f = std::get_if<float>(&value)) return float_text(*f);
  return std::get<bool>(value) ? "true" : "false";
}

// `placed` records that the line is written, and `in_table` that a header has been seen. Before
// the first header, the first assignment of `key` is replaced and later ones are kept. At the
// first header the line goes in front of it if it has not been placed yet. For "a = 1\n[x]\nb = 2"
// and key "c", the result is "a = 1\nc = …\n[x]\nb = 2\n".
std::string set_key(std::string_view text, std::string_view key, const Value& value) {
  std::string line = fmt::format("{} = {}", key, format(value));
  bool placed = false;
  bool in_table = false;
  std::string out = toml_lines::rewrite(text, [&](const toml_lines::Statement& statement) {
    if (toml_lines::is_header(statement.line)) {
      bool first = !placed;
      placed = in_table = true;
      return first ? toml_lines::Edit::prepend(line) : toml_lines::Edit::keep();
    }
    if (placed || in_table || toml_lines::assigned_key(statement.line) != key) return toml_lines::Edit::keep();
    placed = true;
    return toml_lines::Edit::replace(line);
  });
  // With no header and no existing assignment, the line goes at the end.
  if (!placed) out += line + '\n';
  return out;
}

// The header line itself sets `in_table`, so it and everything after it are kept; only the
// assignments before it can be dropped.
std::string remove_key(std::string_view text, std::string_view key) {
  bool in_table = false;
  return toml_lines::rewrite(text, [&](const toml_lines::Statement& statement) {
    in_table = in_table || toml_lines::is_header(statement.line);
    if (in_table || toml_lines::assigned_key(statement.line) != key) return toml_lines::Edit::keep();
    return toml_lines::Edit::drop();
  });
}

Result<std::string, std::string> update(std::string_view name, std::string_view missing, const Edit& edit) {
  std::optional<std::filesystem::path> dir = settings::config_dir();
  if (!dir) return unexpected(std::string(NO_FOLDER));
  std::filesystem::path path = *dir / name;

  std::string text;
  auto loaded = files::load(path);
  if (loaded) {
    text = loaded->text.view();
  } else if (loaded.error().kind == LoadError::Kind::Io && loaded.error().io.code == ENOENT) {
    text = missing;
  } else {
    return unexpected(fmt::format("Can't update {}: {}", name, loaded.error().text()));
  }

  auto edited = edit(text);
  // The edit's error is passed back unchanged; nothing has been written yet.
  if (!edited) return edited;

  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The folder is made only after a successful edit, so a refused edit leaves the disk untouched.
  if (ec) return unexpected(fmt::format("Can't update {}: {}", name, system_text(ec)));
  auto saved = files::save(path, *edited);
  if (!saved) return unexpected(fmt::format("Can't update {}: {}", name, saved.error().text()));
  return edited;
}

namespace {

// Saves `rewrite` of config.toml when the result reads as settings; the
// parse error of the new text says why it does not.
Result<Settings, std::string> save_checked(const std::function<std::string(std::string_view)>& rewrite) {
  // `parsed` is only set when the edited text parses. update saves only after the edit succeeds,
  // so a successful save guarantees it holds a value.
  std::optional<Settings> parsed;
  // A missing config.toml starts as empty text.
  auto saved = update("config.toml", "", [&](std::string_view text) -> Result<std::string, std::string> {
    std::string next = rewrite(text);
    auto settings = Settings::parse(next);
    if (!settings) return unexpected(fmt::format("Can't update config.toml: {}", settings.error()));
    parsed = std::move(*settings);
    return next;
  });
  if (!saved) return unexpected(std::move(saved).error());
  return std::move(*parsed);
}

}  // namespace

Result<Settings, std::string> write(std::string_view key, const Value& value) {
  return save_checked([&](std::string_view text) { return set_key(text, key, value); });
}

Result<Settings, std::string> remove(std::string_view key) {
  return save_checked([&](std::string_view text) { return remove_key(text, key); });
}

}  // namespace velto::config_writer
