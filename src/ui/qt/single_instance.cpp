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

constexpr char kAnswer[] = "ok\n";

// Where the request in `data` ends, just past the empty record that closes
// the list (a NUL at the start or right after another), looking only at the
// bytes from `from` on; `from` moves past what was searched, so that each
// byte is looked at once however the request arrives.
std::optional<size_t> request_end(std::string_view data, size_t& from) {
  for (size_t p = data.find('\0', from); p != std::string_view::npos; p = data.find('\0', p + 1))
    if (p == 0 || data[p - 1] == '\0') return p + 1;
  from = data.size();
  return std::nullopt;
}

// The absolute paths of a complete request, as bytes. Relative ones are
// skipped, with one warning for them all.
std::vector<std::filesystem::path> paths_of(std::string_view request) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(static_cast<size_t>(std::count(request.begin(), request.end(), '\0')));
  size_t relative = 0;
  std::string first_relative;
  for (size_t start = 0;;) {
    size_t end = request.find('\0', start);
    if (end == std::string_view::npos || end == start) break;
    std::filesystem::path path(request.substr(start, end - start));
    if (path.is_absolute())
      paths.push_back(std::move(path));
    else if (relative++ == 0)
      first_relative = path.native();
    start = end + 1;
  }
  if (relative > 0)
    qWarning("Skipped %zu relative path(s) of an open request, the first \"%s\": only absolute paths are opened.",
             relative, first_relative.c_str());
  return paths;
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

Forwarded forward_paths(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& paths,
                        std::chrono::milliseconds timeout) {
  std::optional<sockaddr_un> address = address_of(socket);
  if (!address) return Forwarded::NoInstance;
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (client.fd < 0) return Forwarded::NoInstance;
  Clock::time_point deadline = Clock::now() + timeout;
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // A server whose queue of connections is full lets us in later.
    if (errno != EAGAIN && errno != EINPROGRESS) return Forwarded::NoInstance;
    if (!wait_for(client.fd, POLLOUT, deadline)) return Forwarded::NoInstance;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Forwarded::NoInstance;
  }
  std::string request;
  for (const std::filesystem::path& p : paths) {
    if (!p.is_absolute()) return Forwarded::NotAbsolute;
    request += p.native();
    request += '\0';
  }
  request += '\0';
  if (request.size() > MAX_REQUEST) return Forwarded::TooLarge;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(client.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return Forwarded::NoInstance;
    } else if (!wait_for(client.fd, POLLOUT, deadline)) {
      return Forwarded::NoInstance;
    }
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    char buffer[64];
    ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return Forwarded::NoInstance;
    } else if (!wait_for(client.fd, POLLIN, deadline)) {
      return Forwarded::NoInstance;
    }
  }
  return answer == kAnswer ? Forwarded::Taken : Forwarded::NoInstance;
}

InstanceServer::InstanceServer(Handler handler, size_t max_request)
    : handler_(std::move(handler)), max_request_(max_request) {}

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
  char buffer[65536];
  std::optional<size_t> end;
  while (!end) {
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // the rest comes later
    if (n <= 0) return drop(connection);   // closed before its request ended, or failed
    if (connection.received.size() + static_cast<size_t>(n) > max_request_) {
      qWarning("Dropped an open request from another launch: it passed %zu bytes, more than any list of paths "
               "needs.", max_request_);
      return drop(connection);
    }
    connection.received.append(buffer, static_cast<size_t>(n));
    end = request_end(connection.received, connection.searched);
  }
  std::vector<std::filesystem::path> paths = paths_of(std::string_view(connection.received).substr(0, *end));
  (void)::send(connection.fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  drop(connection);
  handler_(std::move(paths));
}

// The notifier is inside its own signal: it goes once the loop is back.
void InstanceServer::drop(Connection& connection) {
  connection.readable->setEnabled(false);
  connection.readable.release()->deleteLater();
  ::close(connection.fd);
  std::erase_if(connections_, [&](const std::unique_ptr<Connection>& c) { return c.get() == &connection; });
}

}  // namespace velto::ui::qt
