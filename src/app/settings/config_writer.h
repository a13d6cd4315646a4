// Changing the configuration files one value at a time, as text, so that
// the user's comments, order, line layout and the tables the program does
// not read survive every change the settings window makes.
//
// config.toml: one top-level key is set (its first top-level assignment
// replaced, or a new line placed before the first table header) or removed
// (every top-level assignment of it dropped). Assignments are found by
// their key, bare or quoted; one whose value is a multi-line string or
// array is replaced or dropped with all its lines, and what such a value
// holds is never taken for a header or an assignment. A byte-order mark
// that starts the file is read past, as the TOML reader does, and kept
// where it is. The new text must read as valid settings before it is
// saved; the parsed settings come back so the window can show what the
// file now holds.
//
// `update` is the shared read-edit-save step of both files: read the file
// in the configuration folder (a missing file reads as a given text), edit
// it, make the folder and save through `files::save`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/config/settings.h"
#include "core/result.h"

namespace velto::config_writer {

// The value of one setting: a string, an integer, a single-precision float
// or a boolean.
using Value = std::variant<std::string, std::int64_t, float, bool>;

// The value in TOML syntax: a basic string with escapes, a decimal integer,
// the shortest decimal that reads back as the same float (".0" added to a
// whole number), true or false.
std::string format(const Value& value);

// `key = value` in place of the first top-level assignment of `key`, or
// inserted before the first table header, or appended. Every line of the
// result ends with one LF (CRs before LFs are dropped).
std::string set_key(std::string_view text, std::string_view key, const Value& value);

// The text without any top-level assignment of `key`; line ends as set_key.
std::string remove_key(std::string_view text, std::string_view key);

// The error of a folder that cannot be found.
inline constexpr std::string_view NO_FOLDER = "Can't determine the config folder because HOME is not set.";

// Reads `name` from the configuration folder (a missing file reads as
// `missing`), saves what `edit` makes of its text, creating the folder
// first, and returns the saved text. The edit's own error passes through
// unchanged; a read, folder or save failure becomes "Can't update {name}:
// {reason}"; nothing is written on any error.
using Edit = std::function<Result<std::string, std::string>(std::string_view)>;
Result<std::string, std::string> update(std::string_view name, std::string_view missing, const Edit& edit);

// Sets or removes one key of config.toml on disk. The whole new text must
// pass `Settings::parse`; when it does not, the file stays as it was and
// the error says why. Returns the settings the saved file holds.
Result<Settings, std::string> write(std::string_view key, const Value& value);
Result<Settings, std::string> remove(std::string_view key);

}  // namespace velto::config_writer
