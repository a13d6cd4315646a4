// The release tool: makes the files a release location serves from a build
// folder, signed with the project's release key.
//
//   velto_release keygen KEY.pem
//     writes a new Ed25519 private key (mode 0600) and prints its public half,
//     the value of the CMake option VELTO_RELEASE_PUBLIC_KEY
//
//   velto_release build --key KEY.pem --build BUILD --out OUT [--version V] [--resources DIR]
//                       [--valid-days N]
//     writes OUT/releases/velto-V-linux-x86_64.tar.xz, OUT/releases/latest.toml
//     and OUT/releases/latest.toml.sig; upload OUT's contents to the release
//     location. BUILD is a CMake build folder of this project, configured
//     with VELTO_RELEASE_URL and VELTO_RELEASE_PUBLIC_KEY. The archive holds
//     Velto/ with bin/velto (BUILD/src/velto), the contents of DIR when
//     given, release.toml, MANIFEST and MANIFEST.sig. V defaults to the
//     version this tool was built with, and must be what `velto --version`
//     of the packed program says. latest.toml is published now and
//     expires after N days (14 unless given, 31 at most, as the programs
//     out there trust no longer window): publish a fresh one before then,
//     or they stop trusting it.
//
// Runs on a Debian machine with the packages of scripts/deps (tar, xz-utils).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/update/archive.h"
#include "app/update/disk.h"
#include "app/update/manifest.h"
#include "app/update/release.h"
#include "app/update/signature.h"
#include "app/update/tools.h"
#include "app/update/version.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::update;

namespace {

constexpr std::string_view kUsage =
    "usage: velto_release keygen KEY.pem\n"
    "       velto_release build --key KEY.pem --build BUILD --out OUT [--version V] [--resources DIR]\n"
    "                           [--valid-days N]\n";

struct Failure {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

template <typename T>
T take(Result<T, std::string> result, std::string_view what) {
  if (!result) fail(fmt::format("{}: {}", what, result.error()));
  return std::move(result).value();
}

void require(Result<void, std::string> result, std::string_view what) {
  if (!result) fail(fmt::format("{}: {}", what, result.error()));
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail(fmt::format("{}: {}", path.native(), std::generic_category().message(errno)));
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fchmod(fd, mode) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) fail(fmt::format("{}: can't write it", path.native()));
}

// Copies a file with the release's permission bits: executable for all when
// it is executable at all, else readable for all.
void copy_release_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) fail(fmt::format("{}: {}", from.native(), error.message()));
  bool executable = (fs::status(from).permissions() & fs::perms::owner_exec) != fs::perms::none;
  ::chmod(to.c_str(), executable ? 0755 : 0644);
}

// The resources folder, links kept as links, folders 0755.
void copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    fs::path target = to / it->path().lexically_relative(from);
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      fs::create_symlink(fs::read_symlink(it->path()), target);
    } else if (fs::is_directory(status)) {
      fs::create_directories(target);
      ::chmod(target.c_str(), 0755);
    } else if (fs::is_regular_file(status)) {
      if (fs::exists(fs::symlink_status(target))) fail(fmt::format("{}: part of every release already", target.native()));
      copy_release_file(it->path(), target);
    } else {
      fail(fmt::format("{}: a special file", it->path().native()));
    }
  }
  if (error) fail(fmt::format("{}: {}", from.native(), error.message()));
}

// A release.toml that names another version than the program would be
// offered, staged and installed again at every check.
void require_same_version(const fs::path& program, const std::string& version) {
  std::string said = take(run(Tool{program.native(), {"--version"}, 4096}), "the program's --version");
  if (said != "Velto " + version)
    fail(fmt::format("the program says \"{}\", not \"Velto {}\": build the release from a build folder of that "
                     "version, or give its --version",
                     said, version));
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) fail(std::string(kUsage));
  fs::path path = args[0];
  if (fs::exists(fs::symlink_status(path))) fail(fmt::format("{}: exists already; not replacing a key", path.native()));
  std::string pem = take(generate_private_key(), "keygen");
  write_file(path, pem, 0600);
  fmt::print("{}\n", to_hex(take(public_key_of(pem), path.native())));
  return 0;
}

std::map<std::string, std::string> options_of(const std::vector<std::string>& args) {
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    static const std::vector<std::string> kKnown = {"--key", "--build", "--out", "--version", "--resources",
                                                    "--valid-days"};
    if (std::find(kKnown.begin(), kKnown.end(), args[i]) == kKnown.end() || i + 1 >= args.size())
      fail(std::string(kUsage));
    options[args[i]] = args[i + 1];
  }
  for (const char* required : {"--key", "--build", "--out"})
    if (!options.contains(required)) fail(std::string(kUsage));
  return options;
}

int build(const std::vector<std::string>& args) {
  auto options = options_of(args);
  std::string version = options.contains("--version") ? options["--version"] : std::string(VERSION);
  auto parsed = parse_version(version);
  if (!parsed || version.find_first_of(" \t\r\n\"\\") != std::string::npos)
    fail(fmt::format("{}: not a version of the form major.minor.patch", version));
  std::int64_t valid_days = kDefaultValidDays;
  if (options.contains("--valid-days")) {
    const std::string& days = options["--valid-days"];
    auto [end, error] = std::from_chars(days.data(), days.data() + days.size(), valid_days);
    if (error != std::errc() || end != days.data() + days.size() || valid_days < 1 || valid_days > kMaxValidDays)
      fail(fmt::format("--valid-days {}: not a number of days from 1 to {}; copies of Velto refuse a latest.toml "
                       "valid for longer",
                       days, kMaxValidDays));
  }
  std::string pem = take(read_file(options["--key"], 64 << 10), "--key");
  take(public_key_of(pem), options["--key"]);

  fs::path out = fs::path(options["--out"]) / "releases";
  fs::create_directories(out);
  std::string staging_pattern = (fs::temp_directory_path() / "velto-release-XXXXXX").native();
  if (::mkdtemp(staging_pattern.data()) == nullptr) fail("can't make a temporary folder");
  fs::path staging = staging_pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_tree(path); }
  } cleanup{staging};

  fs::path root = staging / kReleaseFolder;
  fs::create_directories(root / "bin");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "bin").c_str(), 0755);
  if (options.contains("--resources")) copy_tree(options["--resources"], root);
  copy_release_file(fs::path(options["--build"]) / "src" / "velto", root / "bin" / "velto");
  write_file(root / "release.toml", fmt::format("version = \"{}\"\n", version), 0644);
  require_same_version(root / "bin" / "velto", version);

  Manifest manifest = take(scan_tree(root), "release folder");
  require(check_manifest(manifest), "release folder");
  std::string manifest_text = format_manifest(manifest);
  write_file(root / kManifestName, manifest_text, 0644);
  write_file(root / kManifestSignatureName, take(sign(manifest_text, pem), "MANIFEST"), 0644);

  fs::path archive = out / archive_name(*parsed);
  take(run(Tool{"/usr/bin/tar",
                {"--create", "--xz", "--file", archive.native(), "--directory", staging.native(), "--owner=0",
                 "--group=0", "--numeric-owner", "--sort=name", std::string(kReleaseFolder)},
                Tool::kOutputLimit,
                "/usr/bin:/bin"}),
       "tar");
  if (auto read = read_archive(archive, std::nullopt, ReleaseSource().unpacked_limit); !read)
    fail(fmt::format("the archive it made: {}", read.error().text));

  std::int64_t now = std::time(nullptr);
  std::string info = format_release_info(
      ReleaseInfo{version, take(sha256_file(archive), "archive"), now, now + valid_days * 24 * 3600});
  write_file(out / "latest.toml", info, 0644);
  write_file(out / "latest.toml.sig", take(sign(info, pem), "latest.toml"), 0644);
  fmt::print("{}\n{}\n{}\n", archive.native(), (out / "latest.toml").native(), (out / "latest.toml.sig").native());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "keygen") return keygen({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "build") return build({args.begin() + 1, args.end()});
    fmt::print(stderr, "{}", kUsage);
    return 2;
  } catch (const Failure& failure) {
    fmt::print(stderr, "velto_release: {}\n", failure.message);
    return 1;
  } catch (const fs::filesystem_error& error) {
    fmt::print(stderr, "velto_release: {}\n", error.what());
    return 1;
  }
}
