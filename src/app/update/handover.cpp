/*
 * Keeps the small files that carry an update across a restart, all in the cache folder's parent.
 * update.installed records which release was swapped in and what it replaced. update.notice holds
 * text for the next start, and update.failed holds a version that didn't start. settle runs at
 * startup: it collects notices, removes leftovers and detects a rollback. settle_started clears
 * the record once the new release is running, and StartWatch writes one-byte words to a pipe whose
 * descriptor comes from the environment.
 */
#include "app/update/handover.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>

#include "app/update/cache.h"
#include "app/update/check.h"
#include "app/update/disk.h"
#include "core/files.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

// parse_record refuses a record that starts with any other header text.
constexpr std::string_view kRecordHeader = "velto-installation 1";
constexpr std::size_t kRecordLimit = 64 << 10;

std::optional<fs::path> beside_cache(std::string_view name) {
  auto cache = cache_folder();
  if (!cache) return std::nullopt;
  return cache->parent_path() / name;
}

std::optional<fs::path> record_file() { return beside_cache("update.installed"); }
std::optional<fs::path> notice_file() { return beside_cache("update.notice"); }
std::optional<fs::path> failed_file() { return beside_cache("update.failed"); }

bool present(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Fields separated by NUL bytes, which no path or version holds.
std::string format_record(const Installation& installation) {
  // For example, the header, NUL, /opt/velto, NUL, 1.3.0, NUL, 1.2.0 gives four fields; previous
  // may be empty.
  std::string out(kRecordHeader);
  for (const std::string* field : {&installation.installed.native(), &installation.version, &installation.previous}) {
    out += '\0';
    out += *field;
  }
  return out;
}

std::optional<Installation> parse_record(std::string_view text) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    std::size_t nul = text.find('\0', start);
    fields.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  // A record with a field too many or too few, a different header or an empty install path is
  // treated as absent.
  if (fields.size() != 4 || fields[0] != kRecordHeader || fields[1].empty()) return std::nullopt;
  return Installation{fields[1], fields[2], fields[3]};
}

Result<void, std::string> store(const std::optional<fs::path>& file, std::string_view bytes) {
  if (!file) return unexpected(std::string("no home folder"));
  auto folder = make_private_folder(file->parent_path());
  if (!folder) return folder;
  return replace_file(*file, bytes);
}

}  // namespace

fs::path sibling(const fs::path& installed, std::string_view suffix) {
  // For example, /opt/velto with suffix old gives /opt/.velto.old, a hidden folder beside the
  // release.
  return installed.parent_path() / fmt::format(".{}.{}", files::lossy_utf8(installed.filename().native()), suffix);
}

Result<void, std::string> record_installation(const Installation& installation) {
  return store(record_file(), format_record(installation));
}

std::optional<Installation> recorded_installation() {
  auto file = record_file();
  if (!file) return std::nullopt;
  auto text = read_file(*file, kRecordLimit);
  return text ? parse_record(*text) : std::nullopt;
}

bool failed_before(std::string_view version) {
  auto file = failed_file();
  if (!file) return false;
  auto text = read_file(*file, 256);
  // The file must hold exactly the version text; store writes it without a newline.
  return text && *text == version;
}

void leave_notice(const std::string& text) { (void)store(notice_file(), text); }

StartWatch StartWatch::take() {
  std::string variable(kStartedFdVariable);
  const char* value = std::getenv(variable.c_str());
  // Without the variable, the result is an empty watch.
  if (!value) return {};
  std::string_view text = value;
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(variable.c_str());
  // The variable is removed before validation, so programs this one starts never inherit it.
  // Descriptors 0 to 2 are refused as the standard streams.
  if (error != std::errc() || end != text.data() + text.size() || fd < 3) return {};
  // FD_CLOEXEC keeps the pipe out of programs this one starts.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return {};
  return StartWatch(Fd(fd));
}

Result<void, std::string> StartWatch::say_painted() {
  auto said = write_to_pipe(word_.get(), std::string_view(&kWordPainted, 1));
  // painted_ is set even when the write fails, and a failed pipe is dropped.
  painted_ = true;
  if (!said) word_.reset();
  return said;
}

Result<void, std::string> StartWatch::say_kept() {
  const char words[] = {kWordPainted, kWordKept};
  // If say_painted never ran, both words are sent, so the reader always gets the painted word
  // before the kept word. The pipe is dropped afterwards in every case.
  std::string_view owed = painted_ ? std::string_view(words + 1, 1) : std::string_view(words, 2);
  auto said = write_to_pipe(word_.get(), owed);
  painted_ = true;
  word_.reset();
  return said;
}

void restore_interrupted_swap(const fs::path& installed) {
  fs::path old = sibling(installed, "old");
  // A missing release folder with an .old folder beside it is moved back; if both exist, or
  // neither, nothing changes.
  if (!present(installed) && present(old)) ::rename(old.c_str(), installed.c_str());
}

std::vector<std::string> settle(const fs::path& executable, std::string_view running) {
  std::vector<std::string> notices;
  // The notice is deleted whether it was read, empty or unreadable, so it appears at one start at
  // most.
  if (auto file = notice_file()) {
    if (auto text = read_file(*file, kRecordLimit); text && !text->empty()) notices.push_back(std::move(*text));
    ::unlink(file->c_str());
  }
  auto root = install_root(executable);
  if (!root) return notices;
  // A leftover .new folder beside the root is always removed here.
  remove_tree(sibling(*root, "new"));
  auto record = recorded_installation();
  if (!record || record->installed != *root) return notices;
  // Until this release has shown itself, the previous one stays where the
  // helper can put it back.
  if (running == record->version) return notices;
  // Running the previous version under a record means the new one was put back. Its version goes
  // to update.failed, so failed_before stops offering it.
  if (!record->previous.empty() && running == record->previous) {
    // The helper put this release back; ".old" holds the one that failed.
    remove_tree(sibling(*root, "old"));
    (void)store(failed_file(), record->version);
    notices.push_back(fmt::format(
        "Velto {} didn't start after the update, so Velto {} was put back. It will be offered again when a newer "
        "release is published.",
        record->version, record->previous));
  }
  ::unlink(record_file()->c_str());
  return notices;
}

void settle_started(const fs::path& executable, std::string_view running) {
  auto root = install_root(executable);
  if (!root) return;
  auto record = recorded_installation();
  // Clears only while the recorded new version is running; .old is no longer needed then, and the
  // record goes.
  if (!record || record->installed != *root || running != record->version) return;
  remove_tree(sibling(*root, "old"));
  ::unlink(record_file()->c_str());
}

}  // namespace velto::update
