// Whole update checks against releases served over loopback: what is staged,
// what is refused with which message, and that a refusal leaves nothing in
// the cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/update/cache.h"
#include "app/update/stage.h"
#include "release_fixture.h"
#include "tar_bytes.h"

namespace velto::testing {
namespace {

using update::UpdateStep;

// One patch above the running version, which the refusal messages below name as 0.0.10, so each
// check that is served it counts it as an update.
constexpr const char* kNewer = "0.0.11";

// The shared start of the refusal when the release's MANIFEST or its signature doesn't verify; the
// tests append the detail and the closing parenthesis.
const std::string kSignatureText =
    "The update's signature doesn't match this copy of Velto, so it wasn't installed. Try again later. (";
// The shared start of the refusal for an archive member the unpacker won't write; the detail and
// the closing ")" follow.
const std::string kUnsafeText =
    "The update archive holds an entry Velto won't unpack, so it wasn't installed. Try again later. (";
// The shared start of a failed archive download; curl's own error or the speed rule follows, so
// most tests compare only this prefix.
const std::string kDownloadText =
    "Velto couldn't download the update. Check your internet connection, or try again later. (";

// Adds two helpers to the release fixture: where the highest version seen is kept, and a way to
// publish an archive with hand-made tar members.
class CheckTest : public ReleaseFixture {
 protected:
  // The highest version seen is kept under the state folder, not the cache, so clearing the cache
  // can't reset it.
  fs::path seen_file() const { return root_ / "state" / "velto" / "update.seen"; }

  // Packs work/ as the archive of `version` with raw tar `members` added,
  // and publishes it with a matching, signed latest.toml.
  void repack_with_members(const std::string& version, const std::string& members) {
    // The tar is made uncompressed first because raw members can only be appended to plain tar
    // bytes, not to xz output.
    fs::path plain = root_ / "plain.tar";
    tar({"-cf", plain.string(), "-C", work().string(), "Velto"});
    // Rewrites the plain tar with the extra members added. This has to happen before compression.
    write_text(plain, tar_bytes::with_members(read_text(plain), members));
    // xz writes plain.tar.xz and, with no -k, drops plain.tar; -f overwrites an output left from
    // an earlier case.
    run_tool("/usr/bin/xz", {"-z", "-f", plain.string()});
    // Moves the result to the path the loopback server serves for this version.
    fs::rename(plain.string() + ".xz", archive(version));
    // The signed latest.toml carries the new archive's true checksum, so the download verifies and
    // only the unpacking rules can refuse the members.
    publish_info(version, update::sha256_file(archive(version)).value());
  }
};

// The one full success: fetch, checksum, unpack, MANIFEST check and staging, then a look at
// exactly what remains in the cache.
TEST_F(CheckTest, StagesAVerifiedNewerRelease) {
  publish(kNewer);
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // A staged update names the version, the staged release folder and the install it will replace.
  EXPECT_EQ(**found, (update::StagedUpdate{kNewer, staged(), install_}));
  // The last progress step reported is verification of the new version, not checking or
  // downloading.
  EXPECT_EQ(progress_.step(), UpdateStep::verifying(kNewer));
  // Only the staged release stays in the cache: no archive, headers or
  // unpacking folder; the program and the link arrived as they were packed.
  EXPECT_EQ(listing(cache()),
            (std::vector<std::string>{"Velto", "Velto/MANIFEST", "Velto/MANIFEST.sig", "Velto/bin", "Velto/bin/velto",
                                      "Velto/release.toml", "Velto/share", "Velto/share/readme", "Velto/share/velto",
                                      "Velto/share/velto/readme.txt"}));
  // Contents, the 0755 mode and the relative link are compared, because unpacking must keep all
  // three as the MANIFEST records them.
  EXPECT_EQ(read_text(staged() / "bin" / "velto"), new_program(kNewer));
  EXPECT_EQ(fs::status(staged() / "bin" / "velto").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(staged() / "share" / "readme"), "velto/readme.txt");
  // The write probe beside the installed release is gone again.
  EXPECT_EQ(listing(root_ / "opt").size(), 4u);
}

// With umask 0, any file or folder the code made without an explicit mode would be world-readable
// or writable, so these modes show the code sets them itself.
TEST_F(CheckTest, TheCacheIsPrivateWhateverTheUmask) {
  publish(kNewer);
  // umask returns the old mask. It is restored before any ASSERT, since a failing ASSERT returns
  // from the test and would leave umask 0 for the tests after it.
  mode_t previous = ::umask(0);
  auto found = check();
  ::umask(previous);
  ASSERT_TRUE(found) << found.error();
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  // The folder that holds the cache, the lock beside it and the state folder are checked too, not
  // only the cache.
  EXPECT_EQ(mode(cache().parent_path()), fs::perms(0700));
  EXPECT_EQ(mode(cache()), fs::perms(0700));
  EXPECT_EQ(mode(cache().parent_path() / "update.lock"), fs::perms(0600));
  EXPECT_EQ(mode(seen_file().parent_path()), fs::perms(0700));
  EXPECT_EQ(mode(seen_file()), fs::perms(0600));
}

// Equal, zero-padded, four-part, suffixed and non-numeric versions all end the check successfully
// with no update, not with an error.
TEST_F(CheckTest, AReleaseThatIsNotNewerIsNeverOffered) {
  for (const char* version : {"0.0.10", "0.0.010", "0.0.11.1", "0.0.11-beta", "latest"}) {
    // Labels any failure in this loop with the version that caused it.
    SCOPED_TRACE(version);
    publish_info(version, std::string(64, '0'));
    auto found = check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    // The check stops at the checking step: nothing past the version comparison runs.
    EXPECT_EQ(progress_.step(), UpdateStep::checking());
    // The check fails on a cache that exists, so each version is shown to download nothing.
    EXPECT_FALSE(fs::exists(cache()));  // nothing downloaded
  }
}

// Each case serves latest.toml with a broken or missing signature; the check must refuse it before
// any download.
TEST_F(CheckTest, ReleaseInformationIsTrustedOnlyWithItsSignature) {
  publish(kNewer);
  // The good text is kept so each case can restart from a correctly signed copy.
  std::string info = read_text(releases() / "latest.toml");
  std::string other_key = update::generate_private_key().value();
  std::string signed_text =
      "The update server returned release information that isn't signed with Velto's release key. Try again "
      "later. (latest.toml.sig: ";
  // Each case names itself, changes what the server serves, and gives the full error expected.
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string expected;
  } cases[] = {
      {"signed by another key", [&] { publish_info_text(info, other_key); },
       signed_text + "the signature doesn't match the release key)"},
      {"changed after signing",
       [&] {
         // New content under the old, now stale, signature.
         write_text(releases() / "latest.toml", "version = \"0.0.11\"\nsha256 = \"" + std::string(64, 'a') + "\"\n");
       },
       signed_text + "the signature doesn't match the release key)"},
      {"a signature cut short", [&] { write_text(releases() / "latest.toml.sig", "short"); },
       signed_text + "the signature has 5 bytes, not 64)"},
      {"no signature", [&] { fs::remove(releases() / "latest.toml.sig"); },
       "Velto couldn't check for updates. Check your internet connection, or try again later. (curl: (22) The "
       "requested URL returned error: 404)"},
  };
  // The same sequence runs for every case, and the cache must still not exist after each refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-signing with the release key first means each case starts from valid information, so the
    // cases don't build on one another.
    publish_info_text(info, key_pem_);
    // Applies this case's change to what is served.
    c.serve();
    auto found = check();
    // Each case must fail, never yield "no update".
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.expected);
    EXPECT_FALSE(fs::exists(cache()));
  }
}

// Each text is signed with the real key, so only parsing can refuse it. The messages show unknown
// fields, wrong types and impossible calendar days are all errors.
TEST_F(CheckTest, SignedButInvalidReleaseInformationIsRefused) {
  // Only the detail after this prefix differs between cases.
  const std::string text = "The update server returned invalid release information. Try again later. (latest.toml: ";
  struct Case {
    const char* toml;
    const char* error;
  } cases[] = {
      {"version = \"0.0.11\"\n", "missing field `sha256`)"},
      {"version = \"0.0.11\"\nsha256 = \"ab\"\nchannel = \"beta\"\n",
       "unknown field `channel`, expected one of `version`, `sha256`, `published`, `expires`)"},
      {"version = 11\nsha256 = \"ab\"\n", "invalid type: integer `11`, expected a string)"},
      {"version = \"0.0.11\"\nsha256 = \"ab\"\npublished = \"2026-01-01T00:00:00Z\"\n", "missing field `expires`)"},
      {"version = \"0.0.11\"\nsha256 = \"ab\"\npublished = \"2026-01-01T00:00:00Z\"\nexpires = \"2099-02-30T00:00:00Z\"\n",
       "`expires`: not a time of the form 2026-12-31T23:59:59Z)"},
  };
  // Publishes each TOML signed with the release key, then expects the parse error for exactly that
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    publish_info_text(c.toml, key_pem_);
    auto found = check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), text + c.error);
  }
}

// Two refusals of correctly signed information: one that has expired, and one older than a version
// already seen.
TEST_F(CheckTest, ExpiredOrReplayedReleaseInformationIsRefused) {
  publish(kNewer);
  // The 0.0.11 text and its signature are kept, to be served again after 0.0.12 to stand in for a
  // replay.
  std::string older_info = read_text(releases() / "latest.toml");
  std::string older_signature = read_text(releases() / "latest.toml.sig");
  std::string sum = update::sha256_file(archive(kNewer)).value();

  // Signed correctly, but its time is over: a frozen mirror.
  std::int64_t now = std::time(nullptr);
  // 86,400 seconds.
  std::int64_t day = 24 * 3600;
  // Published 20 days ago and expired 6 days ago: a 14-day window, short enough, but already over.
  publish_info_text(update::format_release_info({kNewer, sum, now - 20 * day, now - 6 * day}), key_pem_);
  auto expired = check();
  ASSERT_FALSE(expired);
  // The message gives the expiry formatted by the same format_time the code uses.
  EXPECT_EQ(expired.error(), "The update server returned release information that expired on " +
                                 update::format_time(now - 6 * day) + ", so Velto didn't trust it. Try again later.");
  EXPECT_FALSE(fs::exists(cache()));

  // Once 0.0.12 was seen, the still valid 0.0.11 information is a replay.
  publish("0.0.12");
  ASSERT_TRUE(check());
  // The old text and its original signature still verify and have not expired; only the remembered
  // 0.0.12 refuses them.
  write_text(releases() / "latest.toml", older_info);
  write_text(releases() / "latest.toml.sig", older_signature);
  auto replayed = check();
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(),
            "The update server offered Velto 0.0.11, older than Velto 0.0.12 it offered before, so Velto didn't trust "
            "it. Try again later.");
  // The refusal leaves the staged 0.0.12 release in place.
  EXPECT_EQ(update::read_release_version(staged()).value(), "0.0.12");
}

// The times a signed latest.toml carries are trusted only within limits
// of their own: a signer's clock or key can't make information last.
TEST_F(CheckTest, ReleaseInformationIsTrustedOnlyWithinItsWindow) {
  // Times are taken from the real clock, so every case is built relative to now.
  publish(kNewer);
  std::string sum = update::sha256_file(archive(kNewer)).value();
  std::int64_t now = std::time(nullptr);
  // An hour is 3,600 seconds; a day is 86,400.
  std::int64_t hour = 3600, day = 24 * hour;
  const std::string far_future = "9999-12-31T23:59:59Z";
  struct Case {
    const char* name;
    std::int64_t published, expires;
    std::string error;  // "": trusted
  } cases[] = {
      {"the tool's own window", now, now + 14 * day, ""},
      {"published a little ahead of the clock", now + 23 * hour, now + 30 * day, ""},
      {"the longest window", now - day, now + 30 * day, ""},
      {"published in 2099", *update::parse_time("2099-01-01T00:00:00Z"), *update::parse_time("2099-01-15T00:00:00Z"),
       "The update server returned release information published on 2099-01-01T00:00:00Z, more than a day ahead of "
       "this computer's clock, so Velto didn't trust it. Check the computer's date and time, then try again."},
      {"published a day and a minute ahead", now + day + 60, now + 10 * day,
       "The update server returned release information published on " + update::format_time(now + day + 60) +
           ", more than a day ahead of this computer's clock, so Velto didn't trust it. Check the computer's date "
           "and time, then try again."},
      {"expires as it is published", now + hour, now + hour,
       "The update server returned release information that expires on " + update::format_time(now + hour) +
           ", not after it was published on " + update::format_time(now + hour) +
           ", so Velto didn't trust it. Try again later."},
      {"expires before it is published", now + hour, now + 30 * 60,
       "The update server returned release information that expires on " + update::format_time(now + 30 * 60) +
           ", not after it was published on " + update::format_time(now + hour) +
           ", so Velto didn't trust it. Try again later."},
      {"expires at the end of time", now, *update::parse_time(far_future),
       "The update server returned release information valid from " + update::format_time(now) + " to " +
           far_future + ", longer than the 31 days Velto accepts, so Velto didn't trust it. Try again later."},
      {"a second longer than the longest window", now - day, now + 30 * day + 1,
       "The update server returned release information valid from " + update::format_time(now - day) + " to " +
           update::format_time(now + 30 * day + 1) +
           ", longer than the 31 days Velto accepts, so Velto didn't trust it. Try again later."},
  };
  // Each case publishes 0.0.11 with its own published and expires times and expects trust or the
  // exact refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no cache. A trusted case stages 0.0.11, and the refusal cases must
    // show that they leave no cache of their own.
    fs::remove_all(cache());
    // The window is 31 days: now - day to now + 30 * day, which is 2,678,400 seconds. One second
    // more is refused. A publish time up to a day ahead is trusted: 23 hours passes and a day plus
    // 60 seconds fails.
    publish_info_text(update::format_release_info({kNewer, sum, c.published, c.expires}), key_pem_);
    auto found = check();
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_TRUE(found->has_value());
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
      EXPECT_FALSE(fs::exists(cache()));
    }
  }
}

// ... and the release tool writes no window a copy of Velto would refuse.
TEST_F(CheckTest, TheReleaseToolWritesNoWindowLongerThanVeltoTrusts) {
  // Writes the program the release tool packs from the build folder, executable so it can be run.
  write_text(root_ / "build" / "src" / "velto", new_program(kNewer));
  fs::permissions(root_ / "build" / "src" / "velto", fs::perms(0755));
  // Both counts are above the 31 days the check accepts, so the tool must refuse them and write no
  // latest.toml.
  for (const char* days : {"32", "366"}) {
    SCOPED_TRACE(days);
    auto refused = release_tool({"--version", kNewer, "--valid-days", days});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("velto_release: --valid-days ") + days +
                                   ": not a number of days from 1 to 31; copies of Velto refuse a latest.toml valid "
                                   "for longer");
    EXPECT_FALSE(fs::exists(releases() / "latest.toml"));
  }
  // 31 days is the most the tool writes, and the check below accepts it.
  auto made = release_tool({"--version", kNewer, "--valid-days", "31"});
  ASSERT_TRUE(made) << made.error();
  auto info = update::parse_release_info(read_text(releases() / "latest.toml")).value();
  // 31 × 86,400 = 2,678,400 seconds between the two times.
  EXPECT_EQ(info.expires - info.published, 31 * 24 * 3600);
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
}

// The highest version seen lives with the program's state, not in the cache
// that users and tools clear; without it the running version is the floor.
TEST_F(CheckTest, TheHighestVersionSeenOutlivesTheCache) {
  // Saves the signed 0.0.11 information, so it can be served again once a higher version has been
  // seen.
  publish(kNewer);
  std::string older_info = read_text(releases() / "latest.toml");
  std::string older_signature = read_text(releases() / "latest.toml.sig");
  // Re-signs the saved text, so only the version rule can refuse it.
  auto serve_older = [&] { publish_info_text(older_info, key_pem_); };
  const std::string replayed =
      "The update server offered Velto 0.0.11, older than Velto 0.0.12 it offered before, so Velto didn't trust it. "
      "Try again later.";

  // Where an earlier release kept it: read once, and moved.
  fs::path earlier = cache().parent_path() / "update.seen";
  write_text(earlier, "0.0.12\n");
  serve_older();
  auto moved = check();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), replayed);
  // Reading it moves it: the old file is gone and the state file holds the same text.
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(read_text(seen_file()), "0.0.12\n");

  // A cleared cache forgets nothing.
  fs::remove_all(cache().parent_path());
  auto after_clearing = check();
  ASSERT_FALSE(after_clearing);
  EXPECT_EQ(after_clearing.error(), replayed);

  // Without the file, or with one that can't be read, the running version
  // is the floor.
  const std::string below_running =
      "The update server offered Velto 0.0.9, older than the Velto 0.0.10 that is running, so Velto didn't trust "
      "it. Try again later.";
  // 0.0.9 is below the running 0.0.10, so it is refused even with no record of a higher version.
  publish_info("0.0.9", std::string(64, '0'));
  for (const char* state : {"missing", "unreadable"}) {
    SCOPED_TRACE(state);
    fs::remove_all(seen_file());
    // Text that doesn't parse as a version is treated like a missing file.
    if (std::string(state) == "unreadable") write_text(seen_file(), "not a version\n");
    auto found = check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), below_running);
  }
  // The running version itself is no replay, and is remembered.
  fs::remove_all(seen_file());
  // A version equal to the running one is no update and no error, and it becomes the recorded
  // highest version.
  publish_info("0.0.10", std::string(64, '0'));
  auto current = check();
  ASSERT_TRUE(current) << current.error();
  EXPECT_FALSE(current->has_value());
  EXPECT_EQ(read_text(seen_file()), "0.0.10\n");
}

TEST_F(CheckTest, OnlyHttpsIsFetchedAndCurlrcIsIgnored) {
  publish(kNewer);
  const std::string fetch_text =
      "Velto couldn't check for updates. Check your internet connection, or try again later. (curl: (1) ";
  // A ~/.curlrc that would send the release information to a file.
  write_text(root_ / "home" / ".curlrc", "output = \"" + (root_ / "leak").string() + "\"\n");

  // The loopback server speaks plain http, so with http refused the first fetch fails; curl error
  // 1 is curl's unsupported-protocol code.
  source_.allow_http = false;
  auto plain = check();
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with(fetch_text)) << plain.error();

  // The test-only switch lets the loopback location be http, yet a redirect
  // must still lead to https; the message names the redirect, not the
  // connection.
  source_.allow_http = true;
  // This file makes the loopback server answer latest.toml with a redirect to the http address
  // written in it.
  write_text(releases() / "latest.toml.redirect", source_.base_url + "releases/other.toml");
  // The redirect target holds the same valid text, so only the scheme of the redirect can refuse
  // it.
  write_text(releases() / "other.toml", read_text(releases() / "latest.toml"));
  const std::string redirect_text =
      "The update server redirected Velto to an address that isn't https, so Velto didn't follow it. Try again "
      "later. (curl: (1) ";
  auto redirected = check();
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with(redirect_text)) << redirected.error();
  EXPECT_FALSE(fs::exists(cache()));
  // Removed so the archive case below reaches the archive through a direct fetch of latest.toml.
  fs::remove(releases() / "latest.toml.redirect");

  // The same for the archive.
  write_text(archive(kNewer).string() + ".redirect", source_.base_url + "releases/other.tar.xz");
  auto download_redirected = check();
  ASSERT_FALSE(download_redirected);
  EXPECT_TRUE(download_redirected.error().starts_with(
      "The update server redirected the download to an address that isn't https, so Velto didn't follow it. Try "
      "again later. (curl: (1) "))
      << download_redirected.error();
  // The archive redirect fails after the cache was set up, so this checks that nothing of the
  // attempt is left.
  expect_nothing_left();
  fs::remove(archive(kNewer).string() + ".redirect");

  // With both redirects gone the same setup stages the release.
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
  // A ~/.curlrc that curl read would have written the fetched information to this path.
  EXPECT_FALSE(fs::exists(root_ / "leak"));
}

// The version a release announces is the one its program was built with:
// the tool takes it from its own build by default and refuses a program
// that says another.
TEST_F(CheckTest, TheReleaseToolPacksOnlyAProgramOfTheReleasesVersion) {
  // The version this build was compiled with; the packed program reports it.
  std::string version(update::VERSION);
  write_text(root_ / "build" / "src" / "velto", new_program(version));
  fs::permissions(root_ / "build" / "src" / "velto", fs::perms(0755));
  // With no arguments the tool takes its version from the build.
  auto made = release_tool({});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(update::parse_release_info(read_text(releases() / "latest.toml")).value().version, version);

  // The program says the build's version, so announcing 9.9.9 is refused and no archive is
  // written.
  auto refused = release_tool({"--version", "9.9.9"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "velto_release: the program says \"Velto " + version +
                                 "\", not \"Velto 9.9.9\": build the release from a build folder of that version, or "
                                 "give its --version");
  EXPECT_FALSE(fs::exists(archive("9.9.9")));
}

TEST_F(CheckTest, AnArchiveThatDoesNotMatchItsChecksumIsRemoved) {
  publish(kNewer);
  // Re-signs the information with the checksum of other bytes, so the served archive no longer
  // matches it.
  publish_info(kNewer, update::sha256("some other archive"));
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "The update download didn't match its checksum, so it wasn't installed. Check for updates again to retry "
            "the download.");
  // The downloaded archive is deleted along with everything else.
  expect_nothing_left();
}

TEST_F(CheckTest, AManifestCapitalChecksumMatches) {
  publish(kNewer);
  std::string sum = update::sha256_file(archive(kNewer)).value();
  // Upper-casing hex changes only the letters a to f, so the checksum still names the same digest.
  std::transform(sum.begin(), sum.end(), sum.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  publish_info(kNewer, sum);
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
}

// The fixture file beside the archive has the server cut the transfer short; curl reports error 18
// for a partial transfer.
TEST_F(CheckTest, ADownloadCutShortFailsAndLeavesNothing) {
  publish(kNewer);
  write_text(archive(kNewer).string() + ".truncate", "100");
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with(kDownloadText + "curl: (18)")) << found.error();
  expect_nothing_left();
}

TEST_F(CheckTest, AnArchiveLargerThanTheLimitIsNotDownloaded) {
  publish(kNewer);
  // A 100-byte limit lies below any packed release, so curl stops with error 63, its
  // file-size-exceeded code.
  source_.archive_limit = 100;
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with(kDownloadText + "curl: (63)")) << found.error();
  expect_nothing_left();
}

// Each change is made to the unpacked release after it was signed; the
// archive is packed again with a matching signed checksum, so only the
// release's own MANIFEST and its signature can catch it.
// A check stalled on the network ends within one poll of a cancel, curl
// killed and its partial file removed, whichever fetch it was in.
TEST_F(CheckTest, ACancelEndsAStalledCheckAtOnce) {
  // Cancelling is tried in both fetches, each stalled by the server in turn.
  publish(kNewer);
  struct Case {
    const char* name;
    fs::path stalled;
  } cases[] = {
      {"the release information", releases() / "latest.toml"},
      {"the archive", archive(kNewer)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This file beside the served path makes the loopback server stall on it.
    write_text(c.stalled.string() + ".stall", "100");
    update::Progress progress;
    // Left empty until the thread assigns it, so the ASSERT below can tell a finished check from
    // one that never returned.
    std::optional<Result<update::Found, std::string>> result;
    // The check runs on its own thread with a fresh Progress, so this thread can cancel it.
    std::thread check_thread([&] { result = update::check_release(install_ / "bin" / "velto", source_, progress); });
    // Half a second lets the check reach the stalled fetch before the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto cancelled_at = std::chrono::steady_clock::now();
    progress.cancel();
    check_thread.join();
    // Timed from the cancel to the join, so a check that kept waiting on curl would exceed the
    // second.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), update::kCancelled);
    expect_nothing_left();
    // Stops the stall so the next case fetches the first file normally.
    fs::remove(c.stalled.string() + ".stall");
  }
}

TEST_F(CheckTest, ADownloadSlowerThanTheMinimumSpeedFails) {
  publish(kNewer);
  write_text(archive(kNewer).string() + ".stall", "100");
  // The minimum speed is 1,024 bytes a second. A stalled transfer held below it for the 2 seconds
  // set here fails with the message that names both numbers.
  source_.slow_seconds = 2;
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kDownloadText + "the server sent less than 1024 bytes a second for 2 seconds)");
  expect_nothing_left();
}

TEST_F(CheckTest, AReleaseFolderMustMatchItsSignedManifestExactly) {
  // A second valid key, so one case can sign with a key other than the release key.
  std::string other_key = update::generate_private_key().value();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"signed by another key", [&](const fs::path& tree) { sign_manifest(tree, other_key); },
       "MANIFEST.sig: the signature doesn't match the release key"},
      {"manifest changed", [](const fs::path& tree) { write_text(tree / "MANIFEST", read_text(tree / "MANIFEST") + "dir\t0755\tlib\n"); },
       "MANIFEST.sig: the signature doesn't match the release key"},
      {"no signature", [](const fs::path& tree) { fs::remove(tree / "MANIFEST.sig"); },
       "MANIFEST.sig: No such file or directory"},
      {"a file changed", [](const fs::path& tree) { write_text(tree / "share" / "velto" / "readme.txt", "changed\n"); },
       "share/velto/readme.txt: changed since it was signed"},
      {"a file added", [](const fs::path& tree) { write_text(tree / "bin" / "helper", "extra\n"); },
       "bin/helper: not in MANIFEST"},
      {"a file removed", [](const fs::path& tree) { fs::remove(tree / "share" / "velto" / "readme.txt"); },
       "share/velto/readme.txt: missing"},
      {"made executable",
       [](const fs::path& tree) { fs::permissions(tree / "release.toml", fs::perms(0755)); },
       "release.toml: mode 0755, not 0644"},
      {"a link turned elsewhere",
       [](const fs::path& tree) {
         // The link's target changes from velto/readme.txt, which MANIFEST records, to another
         // file inside the release.
         fs::remove(tree / "share" / "readme");
         fs::create_symlink("../release.toml", tree / "share" / "readme");
       },
       "share/readme: points to ../release.toml, not velto/readme.txt"},
      {"a folder replaced by a link",
       [](const fs::path& tree) {
         // A folder becomes a link, so the check must compare entry types, not only paths.
         fs::remove_all(tree / "share" / "velto");
         fs::create_symlink("../bin", tree / "share" / "velto");
       },
       "share/velto: a link, not a folder"},
  };
  // Each case changes the unpacked tree and then repacks it with a matching signed checksum, so
  // only MANIFEST and its signature can catch the change.
  publish(kNewer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unpacks the published archive afresh, so each case changes an unaltered tree.
    c.change(unpack_published(kNewer));
    repack(kNewer);
    auto found = check();
    ASSERT_FALSE(found);
    // Each detail is wrapped in the shared prefix and a closing parenthesis.
    EXPECT_EQ(found.error(), kSignatureText + c.error + ")");
    expect_nothing_left();
  }
}

TEST_F(CheckTest, AReleaseOfAnotherVersionThanAnnouncedIsRefused) {
  // The 0.0.12 tree is repacked as the 0.0.11 archive and announced as 0.0.11, so checksum and
  // signatures pass and only the version inside is wrong.
  publish("0.0.12");
  unpack_published("0.0.12");
  repack(kNewer);
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The downloaded app is Velto 0.0.12, not Velto 0.0.11. It wasn't installed; try again later.");
  expect_nothing_left();
}

// Each case adds one raw member whose path is parent-relative, absolute, or beside the Velto
// folder, and expects a refusal before anything is written.
TEST_F(CheckTest, MembersThatWouldLandOutsideTheStagingFolderAreNeverUnpacked) {
  publish(kNewer);
  struct Case {
    const char* name;
    std::vector<std::string> members;
    std::string error;
  } cases[] = {
      {"a parent-folder member", {"Velto/../evil"}, "Velto/../evil: a path that leaves the release folder"},
      {"an absolute member", {(work() / "evil").string()}, (work() / "evil").string() + ": an absolute path"},
      {"a member beside the release folder", {"evil"}, "evil: a path outside the release folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unpack_published(kNewer);
    // Gives the added member a real file to pack.
    write_text(work() / "evil", "escaped\n");
    repack(kNewer, c.members);
    auto found = check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), kUnsafeText + c.error + ")");
    expect_nothing_left();
    // Neither the cache's parent nor the folder above it received the escaping file.
    EXPECT_FALSE(fs::exists(cache().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(cache().parent_path().parent_path() / "evil"));
  }
}

TEST_F(CheckTest, AnArchiveThatUnpacksPastTheLimitStops) {
  publish(kNewer);
  // 100 bytes is far below the unpacked release, so unpacking must stop, counting the bytes it
  // writes.
  source_.unpacked_limit = 100;
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kUnsafeText + "the archive unpacks to more than 100 bytes)");
  expect_nothing_left();
}

// Sparse members whose map announces ten bytes and puts them 200 MiB on,
// eight times over: a few kilobytes of archive that would unpack to 1.6 GB
// within the limit's count. They are refused before they are written, not
// left for the manifest to refuse.
TEST_F(CheckTest, ASparseMemberIsRefusedBeforeItIsWritten) {
  publish(kNewer);
  unpack_published(kNewer);
  std::string members;
  for (int i = 0; i < 8; ++i)
    members += tar_bytes::sparse_member("Velto/zeros" + std::to_string(i), 10, std::uint64_t{200} << 20, "0123456789");
  repack_with_members(kNewer, members);
  // Under 64 << 10 = 65,536 bytes, so neither the download limit nor the size on the wire can be
  // what refuses it.
  EXPECT_LT(fs::file_size(archive(kNewer)), 64u << 10);
  auto found = check();
  ASSERT_FALSE(found);
  // The first sparse member is refused, so none of the eight is written.
  EXPECT_EQ(found.error(), kUnsafeText + "Velto/zeros0: a sparse file)");
  expect_nothing_left();
}

// A member whose name is longer than the cache's file system takes says
// so, not that the disk may be full.
TEST_F(CheckTest, ANameTooLongForTheCacheSaysSo) {
  publish(kNewer);
  unpack_published(kNewer);
  // A pax path record gives one name component of 300 characters, longer than the 255 that common
  // Linux file systems allow.
  repack_with_members(kNewer, tar_bytes::member("Velto/long", "x\n", {{"path", "Velto/" + std::string(300, 'a')}}));
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("The update archive holds a file name too long for the file system of "
                                        "Velto's cache, so it wasn't installed. Try again later. ("))
      << found.error();
  // The system's own error text is kept in the parentheses.
  EXPECT_NE(found.error().find("File name too long"), std::string::npos) << found.error();
  expect_nothing_left();
}

TEST_F(CheckTest, AStagedReleaseIsReusedOnlyWhileItStillVerifies) {
  publish(kNewer);
  ASSERT_TRUE(check());

  // Reused without a download: the archive is no longer served.
  fs::rename(archive(kNewer), root_ / "archive");
  update::Progress later;
  // A separate Progress shows that reuse reports verifying, as a fresh download does.
  auto again = update::check_release(install_ / "bin" / "velto", source_, later);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->value().app, staged());
  EXPECT_EQ(later.step(), UpdateStep::verifying(kNewer));

  // A staged copy changed since is not reused: it is downloaded again ...
  write_text(staged() / "bin" / "velto", "changed in the cache\n");
  fs::rename(root_ / "archive", archive(kNewer));
  auto fresh = check();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(read_text(staged() / "bin" / "velto"), new_program(kNewer));

  // ... and when that download fails, the changed copy is gone all the same.
  write_text(staged() / "bin" / "velto", "changed in the cache\n");
  // With the archive gone the fresh download fails, and the changed copy must still be removed.
  fs::remove(archive(kNewer));
  auto failed = check();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(kDownloadText)) << failed.error();
  expect_nothing_left();
}

TEST_F(CheckTest, AStagedReleaseOfAnOlderReleaseIsReplaced) {
  publish(kNewer);
  // Stages 0.0.11 first, so the 0.0.12 check finds an older staged release to replace.
  ASSERT_TRUE(check());
  publish("0.0.12");
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->value().version, "0.0.12");
  EXPECT_EQ(update::read_release_version(staged()).value(), "0.0.12");
}

TEST_F(CheckTest, OnlyOneCopyOfVeltoStagesAtATime) {
  publish(kNewer);
  // Holding the cache lock here blocks the check that follows in this same process.
  auto held = update::lock_cache(cache());
  ASSERT_TRUE(held) << held.error();
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Another copy of Velto is preparing an update right now. Try again when it has finished.");
  // The refusal comes before anything is staged.
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(CheckTest, OnlyAnInstalledReleaseWithAReleaseKeyChecks) {
  publish(kNewer);
  // An empty program file outside the installed release; the check refuses its location.
  write_text(root_ / "build-tree" / "velto", "");
  auto not_installed = update::check_release(root_ / "build-tree" / "velto", source_, progress_);
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error(),
            "Velto can only update an installed Velto release. Install a signed release, then open it to check for "
            "updates.");

  // An empty release key refuses the check before any download.
  source_.public_key.clear();
  auto no_key = check();
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(),
            "This copy of Velto wasn't built with a release key and can't update itself. Install a signed release to "
            "enable updates.");
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(CheckTest, WithoutAHomeFolderNothingIsStored) {
  publish(kNewer);
  // Unsets both variables that give the home and cache folders, so the check has nowhere to store
  // anything.
  home_.unset();
  cache_home_.unset();
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "Velto can't store updates because it can't find your home directory. Check that HOME is set, then try "
            "again.");
}

}  // namespace
}  // namespace velto::testing
