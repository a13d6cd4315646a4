// One running instance per user: a later launch hands its paths to the
// running one over a local socket in $XDG_RUNTIME_DIR and exits. The socket
// is created with access for its owner only, inside a folder only the user
// can reach. The sender and the receiver of the request live here together:
// they are the two ends of one format.
//
// Wire format, one request per connection: every path's bytes, exactly as
// the file system names the file (any encoding), followed by a NUL byte,
// then one more NUL to end the list. Paths are absolute: the receiver reads
// no host, URL or working folder into them and skips any that is not. The
// server answers "ok\n" once it has taken the list, so the sender knows it
// may exit.
#pragma once

#include <chrono>
#include <cstddef>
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

// What became of the paths handed to a running instance.
enum class Forwarded {
  Taken,        // the instance confirmed taking them
  NoInstance,   // none answered in time: this process is the first
  NotAbsolute,  // an instance is there, but a path is relative: nothing was sent
  TooLarge,     // an instance is there, but the request would pass MAX_REQUEST: nothing was sent
};

// The most a request may hold: room for tens of thousands of paths, far
// more than anyone opens at once. The server drops a request that grows past
// it unanswered, with a warning in the log; the sender does not send one.
inline constexpr std::size_t MAX_REQUEST = 4 * 1024 * 1024;

// Hands `paths` to the instance serving `socket`. They must be absolute:
// the receiver has no working folder to read a relative one against.
Forwarded forward_paths(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& paths,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The "file://" URL of a path: ASCII letters, digits and "-._~/" as they
// are, every other byte percent-escaped.
std::string file_url(const std::filesystem::path& path);

// Serves open requests on the Qt event loop of the main thread. The socket
// is a plain Unix socket watched by the loop: Qt's network module would
// add a dozen libraries to every start-up for this alone.
class InstanceServer {
 public:
  // Called with the absolute paths of each complete request, in order.
  using Handler = std::function<void(std::vector<std::filesystem::path>)>;
  explicit InstanceServer(Handler handler, std::size_t max_request = MAX_REQUEST);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens on `socket`, replacing a stale socket file that nobody serves.
  // False when another instance serves it or it can't be created. A lock
  // file beside the socket marks the serving instance.
  bool listen(const std::filesystem::path& socket);

 private:
  // One sender's connection: its bytes so far, read as they arrive, and how
  // far they were searched for the end of the request.
  struct Connection {
    int fd = -1;
    std::string received;
    std::size_t searched = 0;
    std::unique_ptr<QSocketNotifier> readable;
  };

  void accept_pending();
  void read_from(Connection& connection);
  void drop(Connection& connection);

  Handler handler_;
  std::size_t max_request_;
  std::filesystem::path socket_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<QSocketNotifier> incoming_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace velto::ui::qt
