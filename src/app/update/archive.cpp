#include "app/update/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/update/tools.h"
#include "core/lsp/lossy.h"

namespace velto::update {
namespace {

// tar finds xz through PATH; only the system's own folders are searched.
constexpr std::string_view kToolPath = "/usr/bin:/bin";

struct Member {
  char type = '-';
  std::string mode;
  std::string name;  // without the trailing "/" of a folder
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view take_token(std::string_view& line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !is_space(line[end])) ++end;
  std::string_view token = line.substr(0, end);
  line.remove_prefix(end);
  return token;
}

bool matches(std::string_view text, std::string_view pattern) {  // '9' stands for any digit
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == '9' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i]) return false;
  return true;
}

// One line of `tar -tv`: mode, owner, size, date and time (or one number of
// seconds for a date tar can't show), then one space and the name.
std::optional<Member> parse_line(std::string_view line) {
  Member member;
  member.mode = take_token(line);
  if (member.mode.size() != 10) return std::nullopt;
  member.type = member.mode[0];
  take_token(line);  // owner/group
  take_token(line);  // size, or "major,minor" of a device
  std::string_view date = take_token(line);
  if (matches(date, "9999-99-99") && !matches(take_token(line), "99:99")) return std::nullopt;
  if (line.size() < 2 || line.front() != ' ') return std::nullopt;
  line.remove_prefix(1);
  if (member.type == 'l') {
    std::size_t arrow = line.find(" -> ");
    if (arrow == std::string_view::npos) return std::nullopt;
    line = line.substr(0, arrow);
  } else if (member.type == 'h') {
    std::size_t to = line.find(" link to ");
    if (to != std::string_view::npos) line = line.substr(0, to);
  }
  if (member.type == 'd' && line.size() > 1 && line.back() == '/') line.remove_suffix(1);
  member.name = line;
  return member;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Why a member may not be unpacked, or nothing when it may.
std::optional<std::string_view> refusal(const Member& member) {
  if (member.type == 'h') return "a hard link";
  if (member.type != '-' && member.type != 'd' && member.type != 'l') return "a special file";
  if (member.mode.find_first_of("sStT") != std::string::npos) return "setuid, setgid or sticky permissions";
  if (member.name.find('\\') != std::string::npos) return "a name with control characters";
  if (member.name.front() == '/') return "an absolute path";
  std::vector<std::string_view> parts = components(member.name);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return "a path that leaves the release folder";
  if (parts[0] != kReleaseFolder) return "a path outside the release folder";
  for (std::string_view part : parts)
    if (part.empty() || part == ".") return "a path that isn't plain";
  return std::nullopt;
}

}  // namespace

Result<std::string, std::string> list_archive(const std::filesystem::path& archive) {
  return capture(Tool{std::string(kTar),
                      {"--list", "--verbose", "--numeric-owner", "--quoting-style=escape", "--xz", "--file",
                       archive.native()},
                      Tool::kOutputLimit,
                      std::string(kToolPath)});
}

Result<void, std::string> check_listing(std::string_view listing) {
  std::vector<Member> members;
  std::set<std::string> names, links;
  while (!listing.empty()) {
    std::size_t lf = listing.find('\n');
    std::string_view line = listing.substr(0, lf);
    listing.remove_prefix(lf == std::string_view::npos ? listing.size() : lf + 1);
    if (line.empty()) continue;
    auto member = parse_line(line);
    if (!member) return unexpected(fmt::format("{}: an entry Velto can't read", utf8::lossy(line)));
    if (auto why = refusal(*member)) return unexpected(fmt::format("{}: {}", utf8::lossy(member->name), *why));
    if (!names.insert(member->name).second)
      return unexpected(fmt::format("{}: in the archive twice", utf8::lossy(member->name)));
    if (member->type == 'l') links.insert(member->name);
    members.push_back(std::move(*member));
  }
  // Nothing may be written through a link the archive itself creates.
  for (const Member& member : members) {
    for (std::size_t slash = member.name.find('/'); slash != std::string::npos;
         slash = member.name.find('/', slash + 1)) {
      if (links.contains(member.name.substr(0, slash)))
        return unexpected(fmt::format("{}: a path through a link", utf8::lossy(member.name)));
    }
  }
  return {};
}

Result<void, std::string> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& into) {
  auto unpacked = capture(Tool{std::string(kTar),
                               {"--extract", "--xz", "--file", archive.native(), "--directory", into.native(),
                                "--no-same-owner", "--same-permissions", "--no-overwrite-dir"},
                               Tool::kOutputLimit,
                               std::string(kToolPath)});
  if (!unpacked) return unexpected(std::move(unpacked).error());
  return {};
}

}  // namespace velto::update
