#include "ui/qt/single_instance.h"

#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace velto::ui::qt {
namespace {

// A request larger than this is not a list of paths; the connection is dropped.
constexpr size_t kMaxRequest = 4 * 1024 * 1024;
constexpr char kAnswer[] = "ok\n";

// The paths of a complete request, or nothing while its end has not arrived.
std::optional<std::vector<std::filesystem::path>> parse_request(std::string_view data) {
  std::vector<std::filesystem::path> paths;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == start) return paths;  // the empty record ends the list
    paths.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return std::nullopt;
}

// The address of the socket at `path`; nothing when the path is too long
// for one.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Closes the descriptor it holds when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::optional<std::filesystem::path> instance_socket_path(std::string_view app_name) {
  // Qt checks the folder's owner and permissions, creating the fallback one if needed.
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return std::nullopt;
  return std::filesystem::path(runtime.toStdString()) / (std::string(app_name) + ".sock");
}

std::string file_url(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool forward_paths(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& paths,
                   std::chrono::milliseconds timeout) {
  std::optional<sockaddr_un> address = address_of(socket);
  if (!address) return false;
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (client.fd < 0) return false;
  Clock::time_point deadline = Clock::now() + timeout;
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // A server whose queue of connections is full lets us in later.
    if (errno != EAGAIN && errno != EINPROGRESS) return false;
    if (!wait_for(client.fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  std::string request;
  for (const std::filesystem::path& p : paths) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    request += (ec ? p : absolute).lexically_normal().string();
    request += '\0';
  }
  request += '\0';
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(client.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (!wait_for(client.fd, POLLOUT, deadline)) {
      return false;
    }
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    char buffer[64];
    ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    } else if (!wait_for(client.fd, POLLIN, deadline)) {
      return false;
    }
  }
  return answer == kAnswer;
}

InstanceServer::InstanceServer(Handler handler) : handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  for (const std::unique_ptr<Connection>& c : connections_) ::close(c->fd);
  connections_.clear();
  incoming_.reset();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool InstanceServer::listen(const std::filesystem::path& socket) {
  std::optional<sockaddr_un> address = address_of(socket);
  if (!address) return false;
  // Being the one server is settled by a lock held for our life, beside
  // the socket.
  std::string lock_path = socket.string() + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return false;
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // With the lock ours, a socket file still there was left by an instance that died.
  ::unlink(socket.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) return false;
  if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
  // The folder is the user's alone; the socket is too.
  if (::chmod(socket.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd.fd, SOMAXCONN) != 0) {
    ::unlink(socket.c_str());
    return false;
  }
  socket_ = socket;
  listen_fd_ = std::exchange(fd.fd, -1);
  incoming_ = std::make_unique<QSocketNotifier>(listen_fd_, QSocketNotifier::Read);
  QObject::connect(incoming_.get(), &QSocketNotifier::activated, [this] { accept_pending(); });
  return true;
}

void InstanceServer::accept_pending() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    Connection* c = connection.get();
    QObject::connect(c->readable.get(), &QSocketNotifier::activated, [this, c] { read_from(*c); });
    connections_.push_back(std::move(connection));
  }
}

void InstanceServer::read_from(Connection& connection) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      connection.received.append(buffer, static_cast<size_t>(n));
      if (connection.received.size() > kMaxRequest) return drop(connection);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    return drop(connection);  // closed before its request ended, or failed
  }
  std::optional<std::vector<std::filesystem::path>> paths = parse_request(connection.received);
  if (!paths) return;
  (void)::send(connection.fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  drop(connection);
  handler_(std::move(*paths));
}

// The notifier is inside its own signal: it goes once the loop is back.
void InstanceServer::drop(Connection& connection) {
  connection.readable->setEnabled(false);
  connection.readable.release()->deleteLater();
  ::close(connection.fd);
  std::erase_if(connections_, [&](const std::unique_ptr<Connection>& c) { return c.get() == &connection; });
}

}  // namespace velto::ui::qt
