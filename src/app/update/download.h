// Fetching from the release location with curl: the small release files
// into memory, and the archive into the update cache with its progress
// published every 100 ms. curl runs from its absolute path with an argument
// vector; no byte of the archive passes through this program while it loads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/progress.h"
#include "app/update/release.h"
#include "core/result.h"

namespace velto::update {

inline constexpr std::string_view kCurl = "/usr/bin/curl";

// What every curl run starts with: no ~/.curlrc (`-q` must come first),
// failing on HTTP errors, https only (also for redirects; the first request
// may be http only where `source.allow_http` says so), the minimum speed
// and 30 s to connect.
std::vector<std::string> curl_options(const ReleaseSource& source);

// Whether the fetch of `url` failed because curl refused where a redirect
// led: `url` itself was an address it may fetch, yet curl refused a
// protocol (its exit status 1), which only a redirect to an address that
// isn't https brings.
bool refused_redirect(std::string_view error, std::string_view url, const ReleaseSource& source);

// The body at `url`, at most `limit` bytes, exactly as served. The error is
// curl's own text ("curl: (22) The requested URL returned error: 404"), or
// `kCancelled` once `progress` is cancelled.
Result<std::string, std::string> fetch(const std::string& url, std::size_t limit, const ReleaseSource& source,
                                       const Progress& progress);

// The Content-Length of the last response in curl's header dump (redirects
// write one block each); nothing when it has none.
std::optional<std::uint64_t> content_length(std::string_view headers);

// Publishes one Downloading step: the archive's size on disk so far and the
// Content-Length from the header dump, when there is one yet.
void download(Progress& progress, const std::string& version, const std::filesystem::path& archive,
              const std::filesystem::path& headers);

struct ArchiveDownload {
  std::string url;
  std::string version;  // for the progress
  std::filesystem::path archive;
  std::filesystem::path headers;  // curl's header dump, removed when curl ends
  std::filesystem::path errors;   // curl's standard error, removed when curl ends
  std::uint64_t limit = 0;        // a larger archive stops the download
  ReleaseSource source;           // for `curl_options`
};

// Downloads the archive and reports progress while curl runs. On failure the
// partial archive is removed too, and the error is curl's text, "{}: the
// archive is larger than {} bytes", "the server sent less than {} bytes a
// second for {} seconds" or `kCancelled` (curl is killed within 100 ms of
// the request).
Result<void, std::string> fetch_archive(const ArchiveDownload& job, Progress& progress);

}  // namespace velto::update
