// A release location on loopback for the updater's tests: a temporary
// folder with an installed release (the "running" program), a home, cache
// and state folder, a test key pair, and a loopback HTTP server (started on a free
// port) serving `site/` where the release tool publishes releases. Helpers
// unpack a published archive, change it and pack it again, to serve the
// broken and hostile releases the engine must refuse.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/config/config_env.h"
#include "app/update/check.h"
#include "app/update/release.h"
#include "app/update/signature.h"
#include "app/update/tools.h"
#include "core/lsp/process.h"

namespace velto::testing {

namespace fs = std::filesystem;

inline fs::path test_programs() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under a folder, relative to it; empty for a missing folder.
inline std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    out.push_back(it->path().lexically_relative(folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ReleaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-update-XXXXXX";
    root_ = ::mkdtemp(pattern);
    install_ = root_ / "opt" / "Velto";
    home_.set((root_ / "home").string());
    cache_home_.set((root_ / "cache").string());
    state_home_.set((root_ / "state").string());
    fs::create_directories(root_ / "home");

    // The installed release the tests run "from".
    write_text(install_ / "bin" / "velto", "old program\n");
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    // What the release tool packs: the program and a resources folder with
    // a nested folder and a link inside it.
    write_text(root_ / "resources" / "share" / "velto" / "readme.txt", "read me\n");
    fs::create_symlink("velto/readme.txt", root_ / "resources" / "share" / "readme");

    auto pem = update::generate_private_key();
    ASSERT_TRUE(pem);
    key_pem_ = *pem;
    write_text(root_ / "key.pem", key_pem_);
    source_.public_key = update::public_key_of(key_pem_).value();
    source_.running_version = "0.0.10";
    start_server();
  }

  void TearDown() override {
    server_in_.reset();  // the server ends when its input closes
    if (server_pid_ > 0) ::waitpid(server_pid_, nullptr, 0);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  void start_server() {
    fs::create_directories(releases());
    process::SpawnOptions options;
    options.program = (test_programs() / "loopback_http_server").string();
    options.args = {site().string()};
    options.err = process::Stdio::Null;
    auto child = process::spawn(options);
    ASSERT_TRUE(child) << child.error();
    server_pid_ = child->pid;
    server_in_ = std::move(child->in);
    std::string port;
    char c;
    while (::read(child->out.get(), &c, 1) == 1 && c != '\n') port += c;
    ASSERT_FALSE(port.empty());
    source_.base_url = "http://127.0.0.1:" + port + "/";
    source_.allow_http = true;
  }

  fs::path site() const { return root_ / "site"; }
  fs::path releases() const { return site() / "releases"; }
  fs::path cache() const { return root_ / "cache" / "velto" / "update"; }
  fs::path staged() const { return cache() / "Velto"; }
  fs::path archive(const std::string& version) const {
    return releases() / update::archive_name(*update::parse_version(version));
  }

  // The program the release tool packs for `version`: it answers
  // --version as the real one does, and otherwise runs `program_body_`.
  std::string new_program(const std::string& version) const {
    return "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'Velto " + version + "'; exit 0; }\n" + program_body_;
  }

  // Publishes a release made by the release tool.
  void publish(const std::string& version) {
    write_text(root_ / "build" / "src" / "velto", new_program(version));
    fs::permissions(root_ / "build" / "src" / "velto", fs::perms(0755));
    auto made = release_tool({"--version", version, "--resources", (root_ / "resources").string()});
    ASSERT_TRUE(made) << made.error();
    fs::create_directories(made_archives());
    fs::copy_file(archive(version), made_archives() / archive(version).filename(),
                  fs::copy_options::overwrite_existing);
  }

  // Runs the release tool's build on build/ into site/ with more arguments.
  Result<std::string, std::string> release_tool(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"build", "--key", (root_ / "key.pem").string(), "--build",
                                     (root_ / "build").string(), "--out", site().string()};
    args.insert(args.end(), more.begin(), more.end());
    return update::run(
        update::Tool{(test_programs().parent_path() / "tools" / "release" / "velto_release").string(), args});
  }

  // Unpacks the archive the tool made for `version` into work/ and returns
  // its Velto folder.
  fs::path unpack_published(const std::string& version) {
    fs::remove_all(work());
    fs::create_directories(work());
    tar({"-xJf", (made_archives() / archive(version).filename()).string(), "-C", work().string()});
    return work() / "Velto";
  }

  // Packs work/ (its Velto folder and any extra members, stored exactly as
  // named) as the archive of `version` and publishes it with a matching,
  // signed latest.toml.
  void repack(const std::string& version, std::vector<std::string> extra_members = {}) {
    std::vector<std::string> args = {"-cPJf", archive(version).string(), "-C", work().string(), "Velto"};
    args.insert(args.end(), extra_members.begin(), extra_members.end());
    tar(args);
    publish_info(version, update::sha256_file(archive(version)).value());
  }

  // A signed latest.toml with these values.
  // Valid from now for the release tool's default fourteen days.
  void publish_info(const std::string& version, const std::string& sha256) {
    std::int64_t now = std::time(nullptr);
    publish_info_text(
        update::format_release_info({version, sha256, now, now + update::kDefaultValidDays * 24 * 3600}), key_pem_);
  }
  void publish_info_text(const std::string& text, const std::string& pem) {
    write_text(releases() / "latest.toml", text);
    write_text(releases() / "latest.toml.sig", update::sign(text, pem).value());
  }

  // Signs a release folder's MANIFEST again (after changing it) with a key.
  static void sign_manifest(const fs::path& tree, const std::string& pem) {
    write_text(tree / "MANIFEST.sig", update::sign(read_text(tree / "MANIFEST"), pem).value());
  }

  void tar(const std::vector<std::string>& args) { run_tool("/usr/bin/tar", args); }
  void run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto done = update::run(update::Tool{program, args, 1 << 20, "/usr/bin:/bin"});
    ASSERT_TRUE(done) << done.error();
  }

  Result<update::Found, std::string> check() {
    return update::check_release(install_ / "bin" / "velto", source_, progress_);
  }

  // What a failed check may leave: at most an empty cache folder.
  void expect_nothing_left() {
    EXPECT_EQ(listing(cache()), std::vector<std::string>());
    EXPECT_EQ(listing(root_ / "opt"),
              (std::vector<std::string>{"Velto", "Velto/bin", "Velto/bin/velto", "Velto/release.toml"}));
  }

  fs::path work() const { return root_ / "work"; }
  fs::path made_archives() const { return root_ / "made"; }

  fs::path root_;
  fs::path install_;
  std::string program_body_ = "echo new program\n";
  ScopedEnv home_{"HOME"};
  ScopedEnv cache_home_{"XDG_CACHE_HOME"};
  ScopedEnv state_home_{"XDG_STATE_HOME"};
  std::string key_pem_;
  update::ReleaseSource source_;
  update::Progress progress_;
  pid_t server_pid_ = -1;
  Fd server_in_;
};

}  // namespace velto::testing
