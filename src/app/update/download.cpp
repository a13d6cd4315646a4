/*
 * Runs curl from its absolute path as a child process. fetch captures a small body through
 * capture() with the cancel flag attached. fetch_archive spawns curl to write the archive, a
 * header dump and stderr to files, then polls every kPoll to publish progress, honour a cancel and
 * enforce the size limit. Both start from the arguments curl_options builds. Progress combines the
 * archive's size on disk with the Content-Length of the last response in the header dump.
 */
#include "app/update/download.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "app/update/disk.h"
#include "app/update/tools.h"
#include "core/lsp/process.h"

namespace velto::update {
namespace {

// This is the polling interval of fetch_archive, which is also how long a cancel or an oversized
// archive can go unnoticed.
constexpr std::chrono::milliseconds kPoll{100};
// The header dump is read up to 1048576 bytes and curl's stderr up to 65536 bytes.
constexpr std::size_t kHeadersLimit = 1 << 20;
constexpr std::size_t kErrorsLimit = 64 << 10;

// Lowercases ASCII by hand so the result doesn't depend on the locale, since header names match
// without regard to case.
bool is_content_length(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "content-length";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Returns zero while the archive doesn't exist yet, or when stat fails.
std::uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// curl's "operation timed out", which --speed-limit ends a transfer with.
bool slow(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 28; }

}  // namespace

std::vector<std::string> curl_options(const ReleaseSource& source) {
  return {"-q",
          "-fsSL",
          "--proto",
          source.allow_http ? "=http,https" : "=https",
          "--proto-redir",
          "=https",
          "--speed-limit",
          std::to_string(source.min_speed),
          "--speed-time",
          std::to_string(source.slow_seconds),
          "--connect-timeout",
          "30"};
}

bool refused_redirect(std::string_view error, std::string_view url, const ReleaseSource& source) {
  // curl's exit 1 means an unsupported protocol. When the URL itself was allowed, only a redirect
  // can cause it.
  return error.starts_with("curl: (1) ") && (url.starts_with("https://") || source.allow_http);
}

Result<std::string, std::string> fetch(const std::string& url, std::size_t limit, const ReleaseSource& source,
                                       const Progress& progress) {
  std::vector<std::string> args = curl_options(source);
  // Small files get a 30 s ceiling on the whole transfer. limit goes both to curl's --max-filesize
  // and to the Tool.
  args.insert(args.end(), {"--max-time", "30", "--max-filesize", std::to_string(limit), url});
  Tool curl{std::string(kCurl), std::move(args), limit};
  curl.cancel = progress.cancel_flag();
  return capture(curl);
}

std::optional<std::uint64_t> content_length(std::string_view headers) {
  // Each redirect adds a block that starts with an HTTP/ status line, and only the block from the
  // last such line is searched. A dump with a single response has no preceding newline, so it is
  // searched whole.
  std::size_t last = headers.rfind("\nHTTP/");
  if (last != std::string_view::npos) headers.remove_prefix(last);
  while (!headers.empty()) {
    std::size_t lf = headers.find('\n');
    std::string_view line = headers.substr(0, lf);
    headers.remove_prefix(lf == std::string_view::npos ? headers.size() : lf + 1);
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped, including the status line and the blank line that ends a
    // block.
    if (colon == std::string_view::npos || !is_content_length(trim(line.substr(0, colon))))
      continue;
    std::string_view value = trim(line.substr(colon + 1));
    std::uint64_t total = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), total);
    // The value must be non-empty and all digits. from_chars rejects an overflowing number, and
    // the next matching line is then tried.
    if (error == std::errc() && end == value.data() + value.size() && !value.empty()) return total;
  }
  return std::nullopt;
}

void download(Progress& progress, const std::string& version, const std::filesystem::path& archive,
              const std::filesystem::path& headers) {
  std::optional<std::uint64_t> total;
  // A missing or unreadable header dump leaves total empty, so the step has a size without a
  // total.
  if (auto text = read_file(headers, kHeadersLimit)) total = content_length(*text);
  progress.set(UpdateStep::downloading(version, size_on_disk(archive), total));
}

Result<void, std::string> fetch_archive(const ArchiveDownload& job, Progress& progress) {
  // finish runs on every path after the spawn attempt. The side files always go, and the archive
  // goes only on failure.
  auto finish = [&](bool failed) {
    remove_tree(job.headers);
    remove_tree(job.errors);
    if (failed) remove_tree(job.archive);
  };
  process::SpawnOptions options;
  options.program = std::string(kCurl);
  options.args = curl_options(job.source);
  // A generous bound on the whole download: the speed limit alone would let
  // a server dripping just above it hold the check for days.
  options.args.insert(options.args.end(), {"--max-time", "3600", "--max-filesize", std::to_string(job.limit), "-D",
                                           job.headers.native(), "-o", job.archive.native(), job.url});
  options.in = process::Stdio::Null;
  options.out = process::Stdio::Null;
  // stderr goes to a file so curl's message can be read after it exits.
  options.err_file = job.errors.native();
  auto child = process::spawn(options);
  if (!child) {
    finish(true);
    return unexpected(fmt::format("{}: {}", kCurl, child.error()));
  }
  // A first step is published at once, before the first poll.
  download(progress, job.version, job.archive, job.headers);
  int status = 0;
  for (;;) {
    // An empty inner value means curl is still running; otherwise it holds the wait status.
    auto ended = wait_child(child->pid, Wait::Poll);
    if (!ended) {
      finish(true);
      return unexpected(fmt::format("{}: {}", kCurl, ended.error()));
    }
    if (*ended) {
      status = **ended;
      break;
    }
    if (progress.cancelled()) {
      kill_and_reap(child->pid);
      finish(true);
      return unexpected(std::string(kCancelled));
    }
    // The size on disk is checked at every poll, so an archive past limit is stopped within one
    // interval whatever curl does.
    if (size_on_disk(job.archive) > job.limit) {
      kill_and_reap(child->pid);
      finish(true);
      return unexpected(fmt::format("curl: the archive is larger than {} bytes", job.limit));
    }
    std::this_thread::sleep_for(kPoll);
    download(progress, job.version, job.archive, job.headers);
  }
  // One last step after exit shows the final size.
  download(progress, job.version, job.archive, job.headers);
  if (status == 0) {
    finish(false);
    return {};
  }
  auto errors = read_file(job.errors, kErrorsLimit);
  // Exit 28 gets the speed-limit sentence. Other statuses are described by failure() with curl's
  // stderr, or with empty text when stderr couldn't be read.
  std::string message = slow(status) ? fmt::format("the server sent less than {} bytes a second for {} seconds",
                                                   job.source.min_speed, job.source.slow_seconds)
                                     : failure(kCurl, status, errors ? *errors : std::string());
  finish(true);
  return unexpected(std::move(message));
}

}  // namespace velto::update
