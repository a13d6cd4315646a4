#include "ui/qt/single_instance.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

namespace velto::ui::qt {
namespace {

// A request larger than this is not a list of paths; the connection is dropped.
constexpr qsizetype kMaxRequest = 4 * 1024 * 1024;
constexpr char kAnswer[] = "ok\n";

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The paths of a complete request, or nothing while its end has not arrived.
std::optional<std::vector<std::filesystem::path>> parse_request(const QByteArray& data) {
  std::vector<std::filesystem::path> paths;
  qsizetype start = 0;
  while (start < data.size()) {
    qsizetype end = data.indexOf('\0', start);
    if (end < 0) return std::nullopt;
    if (end == start) return paths;  // the empty record ends the list
    paths.emplace_back(data.mid(start, end - start).toStdString());
    start = end + 1;
  }
  return std::nullopt;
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
  QLocalSocket client;
  client.connectToServer(qpath(socket));
  int ms = static_cast<int>(timeout.count());
  if (!client.waitForConnected(ms)) return false;
  QByteArray request;
  for (const std::filesystem::path& p : paths) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    std::string text = (ec ? p : absolute).lexically_normal().string();
    request.append(text.data(), static_cast<qsizetype>(text.size()));
    request.append('\0');
  }
  request.append('\0');
  client.write(request);
  if (!client.waitForBytesWritten(ms)) return false;
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!client.waitForReadyRead(ms)) return false;
    answer += client.readAll();
  }
  return answer == kAnswer;
}

InstanceServer::InstanceServer(Handler handler) : handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  if (server_) server_->close();  // removes the socket file
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool InstanceServer::listen(const std::filesystem::path& socket) {
  // Qt creates the socket beside its place and renames it over whatever is
  // there, so being the one server is settled by a lock held for our life.
  std::string lock_path = socket.string() + ".lock";
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return false;
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // With the lock ours, a socket file still there was left by an instance that died.
  QLocalServer::removeServer(qpath(socket));
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(qpath(socket))) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
      QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection, buffer] {
        *buffer += connection->readAll();
        if (buffer->size() > kMaxRequest) {
          connection->abort();
          return;
        }
        std::optional<std::vector<std::filesystem::path>> paths = parse_request(*buffer);
        if (!paths) return;
        buffer->clear();
        connection->write(kAnswer, sizeof kAnswer - 1);
        connection->flush();
        connection->disconnectFromServer();
        handler_(std::move(*paths));
      });
    }
  });
  return true;
}

}  // namespace velto::ui::qt
