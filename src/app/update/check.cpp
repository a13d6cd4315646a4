/*
 * Runs one update check from start to finish. check_release finds the install root from the
 * executable and rejects a source without a key. read_release_info then fetches latest.toml and
 * its signature, verifies the signature, parses the file and checks its dates. check_not_replayed
 * compares the offered version with the highest one recorded in the state file. Only a newer
 * version that hasn't failed before goes on to the writability probe, the cache lock and stage.
 * Each failure becomes a full user-facing sentence with the lower-level text in parentheses,
 * except a cancel, which fetch_error passes on as the bare kCancelled text.
 */
#include "app/update/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "app/update/cache.h"
#include "app/update/disk.h"
#include "app/update/download.h"
#include "app/update/handover.h"
#include "app/update/signature.h"
#include "app/update/stage.h"
#include "app/update/version.h"
#include "core/files.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

// These are the caps on the two small downloads: 65536 bytes for latest.toml and 4096 bytes for
// its signature. fetch passes each one to curl as --max-filesize.
constexpr std::size_t kReleaseInfoLimit = 64 << 10;
constexpr std::size_t kSignatureLimit = 4 << 10;

// Turns an errno value into the system's text for the parenthesised part of a message.
std::string system_text(int code) { return std::generic_category().message(code); }

// A cancel comes back unchanged as kCancelled. A redirect that curl refused gets its own sentence,
// and every other error is put down to the connection or the server.
std::string fetch_error(const std::string& why, const std::string& url, const ReleaseSource& source) {
  if (why == kCancelled) return why;
  if (refused_redirect(why, url, source))
    return fmt::format(
        "The update server redirected Velto to an address that isn't https, so Velto didn't follow it. Try again "
        "later. ({})",
        why);
  return fmt::format("Velto couldn't check for updates. Check your internet connection, or try again later. ({})",
                     why);
}

// Creating and removing a folder beside the installed release proves that
// it can be replaced there when the program quits.
Result<void, std::string> probe_writable(const fs::path& root) {
  // The probe runs in the parent, because that is where sibling() puts the .new and .old folders.
  // For example, /opt/velto is probed in /opt. A root with no parent is probed in itself.
  fs::path folder = root.has_parent_path() ? root.parent_path() : root;
  // An unpredictable name, created exclusively: nobody can have put a
  // link there first.
  std::string probe = (folder / ".velto-update-XXXXXX").native();
  // code keeps the errno of whichever call failed first. Zero means mkdtemp and rmdir both
  // succeeded.
  int code = 0;
  if (::mkdtemp(probe.data()) == nullptr)
    code = errno;
  else if (::rmdir(probe.c_str()) != 0)
    code = errno;
  if (code == 0) return {};
  return unexpected(fmt::format(
      "Velto can't install updates in {}. Move Velto to a folder you can write, then try again. ({})",
      files::lossy_utf8(folder.native()), system_text(code)));
}

// The release information, trusted only once its signature verified.
Result<ReleaseInfo, std::string> read_release_info(const ReleaseSource& source, const Progress& progress) {
  // Both files are fetched before any check. The signature is checked against these exact bytes,
  // and nothing is parsed until it verifies.
  auto text = fetch(source.manifest_url(), kReleaseInfoLimit, source, progress);
  if (!text) return unexpected(fetch_error(text.error(), source.manifest_url(), source));
  auto signature = fetch(source.signature_url(), kSignatureLimit, source, progress);
  if (!signature) return unexpected(fetch_error(signature.error(), source.signature_url(), source));
  auto signed_ok = verify_signature(*text, *signature, source.public_key);
  if (!signed_ok)
    return unexpected(fmt::format(
        "The update server returned release information that isn't signed with Velto's release key. Try again "
        "later. (latest.toml.sig: {})",
        signed_ok.error()));
  auto info = parse_release_info(*text);
  if (!info)
    return unexpected(fmt::format(
        "The update server returned invalid release information. Try again later. (latest.toml: {})", info.error()));
  // untrusted judges the dates against the current Unix time. An empty result means the window is
  // acceptable, and the verified info is returned as it is.
  auto problem = untrusted(*info, static_cast<std::int64_t>(std::time(nullptr)));
  if (!problem) return info;
  // ValidTooLong leaves the switch and gets the message after it, which also quotes kMaxValidDays.
  switch (*problem) {
    case Untrusted::Expired:
      return unexpected(fmt::format(
          "The update server returned release information that expired on {}, so Velto didn't trust it. Try again "
          "later.",
          format_time(info->expires)));
    case Untrusted::PublishedAhead:
      return unexpected(fmt::format(
          "The update server returned release information published on {}, more than a day ahead of this "
          "computer's clock, so Velto didn't trust it. Check the computer's date and time, then try again.",
          format_time(info->published)));
    case Untrusted::EndsFirst:
      return unexpected(fmt::format(
          "The update server returned release information that expires on {}, not after it was published on {}, "
          "so Velto didn't trust it. Try again later.",
          format_time(info->expires), format_time(info->published)));
    case Untrusted::ValidTooLong:
      break;
  }
  return unexpected(fmt::format(
      "The update server returned release information valid from {} to {}, longer than the {} days Velto "
      "accepts, so Velto didn't trust it. Try again later.",
      format_time(info->published), format_time(info->expires), kMaxValidDays));
}

// The highest release version a verified latest.toml has named, kept with
// the program's state: a server that later names a lower one replays old
// release information. Earlier releases kept it beside the cache, which
// users and tools clear.
std::optional<fs::path> seen_file() {
  // XDG_STATE_HOME counts only when it is absolute; otherwise $HOME/.local/state is used. With
  // neither variable set there is no file, and only the running version bounds an offer.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return fs::path(state) / "velto" / "update.seen";
  const char* home = std::getenv("HOME");
  if (home) return fs::path(home) / ".local" / "state" / "velto" / "update.seen";
  return std::nullopt;
}

bool remember(const fs::path& file, const Version& version) {
  return make_private_folder(file.parent_path()) &&
         replace_file(file, fmt::format("{}.{}.{}\n", version.major, version.minor, version.patch));
}

// The version in the file; when there is no file, the one an earlier
// release kept in the cache, moved here the first time.
std::optional<Version> seen_version(const fs::path& file) {
  // At most 256 bytes are read. A readable file that doesn't parse gives no version and is not
  // replaced from the cache.
  auto text = read_file(file, 256);
  if (text) return parse_version(*text);
  struct stat st;
  auto cache = cache_folder();
  // The cache copy is read only when nothing exists at the path: if lstat succeeds, something is
  // there but couldn't be read, and it is left alone. Without a cache folder there is nowhere to
  // look.
  if (::lstat(file.c_str(), &st) == 0 || !cache) return std::nullopt;
  fs::path earlier = cache->parent_path() / "update.seen";
  auto moved = read_file(earlier, 256);
  if (!moved) return std::nullopt;
  auto version = parse_version(*moved);
  // The old copy is deleted once it has been moved, or at once when it holds no valid version. If
  // writing the new file fails, the old copy stays for the next check to move.
  if (!version || remember(file, *version)) ::unlink(earlier.c_str());
  return version;
}

// Refuses a release older than the newest one seen, or, with none seen
// (the file missing or unreadable), older than the running version; and
// otherwise remembers this one when it is newer. Remembering is best
// effort: without it only the replay protection of this one check is lost.
Result<void, std::string> check_not_replayed(const ReleaseInfo& info, const ReleaseSource& source) {
  auto file = seen_file();
  auto offered = parse_version(info.version);
  // A version that doesn't parse can't be ordered, so it passes this check unremembered.
  if (!offered) return {};
  std::optional<Version> seen = file ? seen_version(*file) : std::nullopt;
  if (seen && *offered < *seen)
    return unexpected(fmt::format(
        "The update server offered Velto {}, older than Velto {}.{}.{} it offered before, so Velto didn't trust it. "
        "Try again later.",
        info.version, seen->major, seen->minor, seen->patch));
  auto running = parse_version(source.running_version);
  // The running version is the floor only when nothing has been seen. For example, with 1.4.0
  // running, 1.2.0 seen and 1.3.0 offered, the offer passes here because seen takes precedence.
  if (!seen && running && *offered < *running)
    return unexpected(fmt::format(
        "The update server offered Velto {}, older than the Velto {} that is running, so Velto didn't trust it. "
        "Try again later.",
        info.version, source.running_version));
  // Only a higher version is written, so the stored value never goes down. An equal offer leaves
  // the file untouched, and a failed write is ignored.
  if (file && (!seen || *offered > *seen)) (void)remember(*file, *offered);
  return {};
}

}  // namespace

// For example, /opt/velto/bin/velto gives /opt/velto, but only when /opt/velto/release.toml is a
// regular file. Because lstat is used, a link with that name doesn't count.
std::optional<fs::path> install_root(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (bin.filename() != "bin" || !bin.has_parent_path()) return std::nullopt;
  fs::path root = bin.parent_path();
  struct stat st;
  if (::lstat((root / "release.toml").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return root;
}

Result<Found, std::string> check_release(const fs::path& executable, const ReleaseSource& source,
                                         Progress& progress) {
  auto root = install_root(executable);
  // This check comes before anything touches the network, so a build or system copy never contacts
  // the server.
  if (!root)
    return unexpected(std::string(
        "Velto can only update an installed Velto release. Install a signed release, then open it to check for "
        "updates."));
  if (!source.usable())
    return unexpected(std::string(
        "This copy of Velto wasn't built with a release key and can't update itself. Install a signed release to "
        "enable updates."));
  auto info = read_release_info(source, progress);
  if (!info) return unexpected(std::move(info).error());
  auto fresh = check_not_replayed(*info, source);
  if (!fresh) return unexpected(std::move(fresh).error());
  // An offer that isn't newer, or one whose version update.failed records, ends the check with an
  // empty Found. The writability probe and the download run only past this point.
  if (!is_newer(info->version, source.running_version) || failed_before(info->version)) return Found();
  auto writable = probe_writable(*root);
  if (!writable) return unexpected(std::move(writable).error());
  auto cache = cache_folder();
  if (!cache)
    return unexpected(std::string(
        "Velto can't store updates because it can't find your home directory. Check that HOME is set, then try "
        "again."));
  // lock lives until the function returns, so it covers the whole stage call.
  auto lock = lock_cache(*cache);
  if (!lock) return unexpected(std::move(lock).error());
  auto staged = stage(*info, *cache, source, progress);
  if (!staged) return unexpected(std::move(staged).error());
  // Found carries the version exactly as latest.toml wrote it, the staged folder and the install
  // root.
  return Found(StagedUpdate{info->version, *staged, *root});
}

Result<Found, std::string> start(std::shared_ptr<Progress> progress) {
  std::error_code error;
  // On Linux, /proc/self/exe names the running program's file. If it can't be read, the check
  // stops before any network use.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error)
    return unexpected(
        fmt::format("Velto can't locate the running app ({}). Reopen Velto and try again.", error.message()));
  // The caller's shared_ptr keeps progress alive for the whole check.
  return check_release(executable, built_in_source(), *progress);
}

}  // namespace velto::update
