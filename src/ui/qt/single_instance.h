// One running instance per user: a later launch hands its paths to the
// running one over a local socket in $XDG_RUNTIME_DIR and exits. The socket
// is created with access for its owner only, inside a folder only the user
// can reach.
//
// Wire format, one request per connection: every path's bytes followed by a
// NUL byte, then one more NUL to end the list. The server answers "ok\n"
// once it has taken the list, so the sender knows it may exit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace velto::ui::qt {

// NAME.sock in the user's runtime folder: $XDG_RUNTIME_DIR, or without it
// a folder of the temporary folder that only the user owns and can enter
// (as Qt finds it). Nothing when no such folder can be had: a socket where
// other users can reach it could hand paths to someone else.
std::optional<std::filesystem::path> instance_socket_path(std::string_view app_name);

// Hands `paths` (made absolute first) to the instance serving `socket`.
// True when it confirmed taking them; false when none answers in time.
bool forward_paths(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& paths,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The "file://" URL of a path: ASCII letters, digits and "-._~/" as they
// are, every other byte percent-escaped.
std::string file_url(const std::filesystem::path& path);

// Serves open requests on the Qt event loop of the main thread. The socket
// is a plain Unix socket watched by the loop: Qt's network module would
// add a dozen libraries to every start-up for this alone.
class InstanceServer {
 public:
  using Handler = std::function<void(std::vector<std::filesystem::path>)>;
  explicit InstanceServer(Handler handler);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens on `socket`, replacing a stale socket file that nobody serves.
  // False when another instance serves it or it can't be created. A lock
  // file beside the socket marks the serving instance.
  bool listen(const std::filesystem::path& socket);

 private:
  // One sender's connection: its bytes so far, read as they arrive.
  struct Connection {
    int fd = -1;
    std::string received;
    std::unique_ptr<QSocketNotifier> readable;
  };

  void accept_pending();
  void read_from(Connection& connection);
  void drop(Connection& connection);

  Handler handler_;
  std::filesystem::path socket_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<QSocketNotifier> incoming_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace velto::ui::qt
