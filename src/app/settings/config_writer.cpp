#include "app/settings/config_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/config/keymap.h"
#include "core/files.h"

namespace velto::config_writer {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

bool is_header(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '['; }

// `key = …` (spaces allowed around the key); not `keys = …`, `key.x = …`
// or a comment.
bool assigns(std::string_view trimmed, std::string_view key) {
  if (!trimmed.starts_with(key)) return false;
  std::string_view rest = trim_start(trimmed.substr(key.size()));
  return !rest.empty() && rest.front() == '=';
}

// Calls `each(line)` for every line: split at LF, a CR before the LF
// dropped, a last line without LF counted, no line in an empty text.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
  size_t p = 0;
  while (p < text.size()) {
    size_t lf = text.find('\n', p);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(p, end - p);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    p = lf == std::string_view::npos ? text.size() : lf + 1;
  }
}

void emit(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

std::string float_text(float value) {
  std::string out = fmt::format("{}", value);  // the shortest text that reads back as this float
  if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";
  return out;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string format(const Value& value) {
  if (auto* s = std::get_if<std::string>(&value)) return keymap::quoted(*s);
  if (auto* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
  if (auto* f = std::get_if<float>(&value)) return float_text(*f);
  return std::get<bool>(value) ? "true" : "false";
}

std::string set_key(std::string_view text, std::string_view key, const Value& value) {
  std::string line = fmt::format("{} = {}", key, format(value));
  std::string out;
  bool placed = false;
  bool in_table = false;
  for_each_line(text, [&](std::string_view current) {
    std::string_view trimmed = trim_start(current);
    if (is_header(trimmed)) {
      if (!placed) emit(out, line);
      placed = in_table = true;
      emit(out, current);
    } else if (!placed && !in_table && assigns(trimmed, key)) {
      emit(out, line);
      placed = true;
    } else {
      emit(out, current);
    }
  });
  if (!placed) emit(out, line);
  return out;
}

std::string remove_key(std::string_view text, std::string_view key) {
  std::string out;
  bool in_table = false;
  for_each_line(text, [&](std::string_view current) {
    std::string_view trimmed = trim_start(current);
    in_table = in_table || is_header(trimmed);
    if (!in_table && assigns(trimmed, key)) return;
    emit(out, current);
  });
  return out;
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
  if (!edited) return edited;

  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return unexpected(fmt::format("Can't update {}: {}", name, system_text(ec)));
  auto saved = files::save(path, *edited);
  if (!saved) return unexpected(fmt::format("Can't update {}: {}", name, saved.error().text()));
  return edited;
}

namespace {

// Saves `rewrite` of config.toml when the result reads as settings; the
// parse error of the new text says why it does not.
Result<Settings, std::string> save_checked(const std::function<std::string(std::string_view)>& rewrite) {
  std::optional<Settings> parsed;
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
