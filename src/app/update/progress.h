// What a running update check is doing, shared between the check's
// background thread and whoever shows it (the updater, the update window).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto::update {

// One of three steps, in the order a check passes them. Only the fields of
// the current kind are set; the others keep their defaults, so equality is
// the plain member-wise comparison.
struct UpdateStep {
  enum Kind : std::uint8_t {
    Checking,     // locating the install, the release information, the version comparison
    Downloading,  // the release archive: bytes on disk so far and the announced total
    Verifying,    // a staged copy, or the archive from its checksum on
  };
  Kind kind = Checking;
  std::string version;  // Downloading, Verifying: the release version
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;

  static UpdateStep checking() { return {}; }
  static UpdateStep downloading(std::string version, std::uint64_t received, std::optional<std::uint64_t> total) {
    return {Downloading, std::move(version), received, total};
  }
  static UpdateStep verifying(std::string version) { return {Verifying, std::move(version), 0, std::nullopt}; }

  bool operator==(const UpdateStep&) const = default;
};

// The step of one check behind a mutex that is held only for a copy or a
// swap, and the request to stop it. Shared through std::shared_ptr by the
// check and its observers.
class Progress {
 public:
  Progress() = default;
  explicit Progress(UpdateStep step) : step_(std::move(step)) {}

  void set(UpdateStep step);
  UpdateStep step() const;

  // Asks the check to stop: a running download or fetch ends its curl
  // within one poll (100 ms) and the check fails with `kCancelled`.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>* cancel_flag() const { return &cancelled_; }

 private:
  mutable std::mutex mutex_;
  UpdateStep step_;
  std::atomic<bool> cancelled_{false};
};

inline constexpr std::string_view kCancelled = "Velto stopped the update check because it is quitting.";

}  // namespace velto::update
