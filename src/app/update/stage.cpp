/*
 * Stages a release in the update cache. `stage` first reuses an existing staged folder if `verify`
 * accepts it; otherwise it wipes and recreates the cache, downloads the archive through
 * `fetch_archive` and hands it to `unpack`. `unpack` checks the archive's SHA-256 against the
 * release info, extracts it into a fresh `mkdtemp` folder and deletes the archive. It then
 * verifies the unpacked release folder and only afterwards renames it to the staged name, so that
 * name holds only a release that passed every check. `verify` combines `verify_tree` (MANIFEST's
 * signature plus a comparison with the actual tree) with a check of the release version, turning
 * each failure into user-facing text.
 */
#include "app/update/stage.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "app/update/archive.h"
#include "app/update/cache.h"
#include "app/update/disk.h"
#include "app/update/download.h"
#include "app/update/manifest.h"
#include "app/update/signature.h"
#include "app/update/version.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

// Upper bound on the MANIFEST bytes read: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t kManifestLimit = 16 << 20;

// Turns an errno value into the generic category's message, because the POSIX calls in this file
// report failure only through errno.
std::string system_text(int code) { return std::generic_category().message(code); }

std::string signature_error(std::string_view why) {
  return fmt::format(
      "The update's signature doesn't match this copy of Velto, so it wasn't installed. Try again later. ({})", why);
}

// The signature and the exact match of the tree, as one check.
Result<void, std::string> verify_tree(const fs::path& app, std::string_view public_key) {
  // lstat rather than stat, so a symbolic link at the staged place counts as "not a folder"
  // instead of being followed into some other directory.
  struct stat st;
  if (::lstat(app.c_str(), &st) != 0) return unexpected(fmt::format("{}: {}", kStagedName, system_text(errno)));
  if (!S_ISDIR(st.st_mode)) return unexpected(fmt::format("{}: not a folder", kStagedName));
  auto manifest_text = read_file(app / kManifestName, kManifestLimit);
  if (!manifest_text) return unexpected(std::move(manifest_text).error());
  // The signature file is read with a far smaller limit than MANIFEST, since it only has to hold
  // 64 bytes.
  auto signature = read_file(app / kManifestSignatureName, 4096);
  if (!signature) return unexpected(std::move(signature).error());
  // The signature is checked over the raw MANIFEST bytes before they are parsed, so text that is
  // not signed by `public_key` never reaches `parse_manifest`.
  auto signed_ok = verify_signature(*manifest_text, *signature, public_key);
  if (!signed_ok) return unexpected(fmt::format("{}: {}", kManifestSignatureName, signed_ok.error()));
  auto manifest = parse_manifest(*manifest_text);
  if (!manifest) return unexpected(std::move(manifest).error());
  // The folder's actual contents are scanned and handed with the signed manifest to
  // `compare_manifests`, whose result, or error, is the result of the whole check.
  auto found = scan_tree(app);
  if (!found) return unexpected(std::move(found).error());
  return compare_manifests(*manifest, *found);
}

// A new empty folder inside the cache to unpack into.
Result<fs::path, std::string> fresh_folder(const fs::path& cache) {
  // mkdtemp rewrites the trailing XXXXXX in place inside the string's buffer, so `pattern` itself
  // becomes the path of the created folder; the `.unpack-` name keeps it apart from the staged
  // folder.
  std::string pattern = (cache / ".unpack-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(system_text(errno));
  return fs::path(pattern);
}

std::string unpack_error(std::string_view why) {
  return fmt::format(
      "Velto couldn't unpack the update into its cache. Check free disk space and folder permissions, then try "
      "again. ({})",
      why);
}

// Checks, unpacks and verifies a downloaded archive; the staged folder
// appears only once all of that succeeded.
Result<fs::path, std::string> unpack(const fs::path& archive, const ReleaseInfo& info, const fs::path& cache,
                                     std::string_view public_key, std::uint64_t unpacked_limit) {
  // The whole archive is hashed before anything is extracted, so a damaged or substituted download
  // is rejected unopened; `same_checksum` ignores letter case, so "AB12" and "ab12" match.
  auto sum = sha256_file(archive);
  if (!sum)
    return unexpected(fmt::format(
        "Velto couldn't verify the update's checksum, so it wasn't installed. Check for updates again to retry. "
        "({})",
        sum.error()));
  if (!same_checksum(*sum, info.sha256))
    return unexpected(std::string(
        "The update download didn't match its checksum, so it wasn't installed. Check for updates again to retry "
        "the download."));
  auto folder = fresh_folder(cache);
  if (!folder) return unexpected(unpack_error(folder.error()));
  // From here on every failure goes through `fail`, which deletes the unpack folder first, so no
  // partly extracted tree is left in the cache.
  auto fail = [&](std::string text) {
    remove_tree(*folder);
    return unexpected(std::move(text));
  };
  auto read = read_archive(archive, *folder, unpacked_limit);
  if (!read) {
    const ArchiveError& error = read.error();
    // The long-name case is tested before the general Unwritable case because both share that kind
    // and only the errno tells them apart; any kind besides Unwritable and Unreadable falls
    // through to the refused-entry message.
    if (error.kind == ArchiveError::Unwritable && error.code == ENAMETOOLONG)
      return fail(fmt::format(
          "The update archive holds a file name too long for the file system of Velto's cache, so it wasn't "
          "installed. Try again later. ({})",
          error.text));
    if (error.kind == ArchiveError::Unwritable) return fail(unpack_error(error.text));
    if (error.kind == ArchiveError::Unreadable)
      return fail(fmt::format(
          "Velto couldn't open the update archive, so it wasn't installed. Check for updates again to retry. ({})",
          error.text));
    return fail(fmt::format(
        "The update archive holds an entry Velto won't unpack, so it wasn't installed. Try again later. ({})",
        error.text));
  }
  remove_tree(archive);
  // Only the kReleaseFolder subfolder of the extracted tree is verified and moved; anything else
  // extracted beside it goes away with the temporary folder.
  fs::path unpacked = *folder / kReleaseFolder;
  auto verified = verify(unpacked, info.version, public_key);
  if (!verified) return fail(std::move(verified).error());
  fs::path staged = cache / kStagedName;
  // The rename stays inside the cache folder, so the verified tree appears under the staged name
  // in one step; when called from `stage`, that name is free because the cache was just recreated.
  if (::rename(unpacked.c_str(), staged.c_str()) != 0) return fail(unpack_error(system_text(errno)));
  remove_tree(*folder);
  return staged;
}

}  // namespace

// The tree check runs first and all its failures become the signature message; the version
// comparison is exact string equality, so "1.2" and "1.2.0" count as different.
Result<void, std::string> verify(const fs::path& app, std::string_view version, std::string_view public_key) {
  auto tree = verify_tree(app, public_key);
  if (!tree) return unexpected(signature_error(tree.error()));
  auto found = read_release_version(app);
  if (!found)
    return unexpected(fmt::format(
        "Velto couldn't read the downloaded app's version, so the update wasn't installed. Try again later. ({})",
        found.error()));
  if (*found != version)
    return unexpected(
        fmt::format("The downloaded app is Velto {}, not Velto {}. It wasn't installed; try again later.", *found,
                    version));
  return {};
}

Result<fs::path, std::string> stage(const ReleaseInfo& info, const fs::path& cache, const ReleaseSource& source,
                                    Progress& progress) {
  fs::path staged = cache / kStagedName;
  std::error_code error;
  // Any existing entry at the staged place, of any type, is tried first and returned without
  // downloading if it verifies for this version; an error while reading its status is treated like
  // no entry.
  if (fs::symlink_status(staged, error).type() != fs::file_type::not_found && !error) {
    progress.set(UpdateStep::verifying(info.version));
    if (verify(staged, info.version, source.public_key)) return staged;
  }
  // Removing and recreating the whole cache also discards a staged release that failed
  // verification and any leftover download, header, error or unpack files.
  remove_tree(cache);
  if (auto made = make_private_folder(cache); !made) return unexpected(cache_error(cache, made.error()));

  // The parsed version builds both the archive URL and the archive's file name; curl's headers and
  // errors go to files beside the archive in the cache.
  auto version = parse_version(info.version);
  if (!version) return unexpected(std::string("The update server returned invalid release information."));
  ArchiveDownload job{source.archive_url(*version), info.version, cache / archive_name(*version),
                      cache / "download.headers", cache / "download.errors", source.archive_limit, source};
  auto downloaded = fetch_archive(job, progress);
  // Cancellation is returned unchanged as kCancelled so callers can tell it apart from a failure;
  // a refused non-https redirect gets its own message ahead of the generic download error.
  if (!downloaded && downloaded.error() == kCancelled) return unexpected(std::move(downloaded).error());
  if (!downloaded && refused_redirect(downloaded.error(), job.url, source))
    return unexpected(fmt::format(
        "The update server redirected the download to an address that isn't https, so Velto didn't follow it. Try "
        "again later. ({})",
        downloaded.error()));
  if (!downloaded)
    return unexpected(fmt::format(
        "Velto couldn't download the update. Check your internet connection, or try again later. ({})",
        downloaded.error()));

  progress.set(UpdateStep::verifying(info.version));
  auto result = unpack(job.archive, info, cache, source.public_key, source.unpacked_limit);
  // `unpack` can return before deleting the archive (on a checksum failure, for example), so the
  // archive is removed here on every path.
  remove_tree(job.archive);
  return result;
}

}  // namespace velto::update
