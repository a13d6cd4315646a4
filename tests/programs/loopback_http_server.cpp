// A tiny HTTP/1.1 file server on the loopback interface for the updater's
// tests: `loopback_http_server ROOT` listens on 127.0.0.1 at a free port,
// prints the port on standard output and serves GET requests for files
// under ROOT, one request per connection. It ends when its standard input
// closes, so a test that dies takes it along.
//
// A file NAME beside which NAME.truncate holds a byte count N is announced
// whole (its Content-Length is its size) but only its first N bytes are
// sent before the connection closes: a download cut short. With NAME.stall
// holding N instead, the first N bytes are sent and then nothing more until
// the client goes away (or the server ends): a stalled server. NAME.redirect
// holding an address answers with a 302 to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace {

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string read_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the client closes the connection or the server's input ends.
void stall(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[512];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) ::_exit(0);
    if (fds[0].revents != 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

void serve(int fd, const std::filesystem::path& root) {
  std::string head = read_head(fd);
  std::string target;
  if (head.rfind("GET ", 0) == 0) target = head.substr(4, head.find(' ', 4) - 4);
  std::optional<std::string> body;
  if (!target.empty() && target[0] == '/' && target.find("..") == std::string::npos)
    body = read_whole(root / target.substr(1));
  if (!body) {
    std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, reply.data(), reply.size());
    return;
  }
  if (auto location = read_whole(root / (target.substr(1) + ".redirect"))) {
    std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + *location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, reply.data(), reply.size());
    return;
  }
  size_t sent = body->size();
  if (auto cut = read_whole(root / (target.substr(1) + ".truncate"))) sent = std::stoul(*cut);
  auto stalled = read_whole(root / (target.substr(1) + ".stall"));
  if (stalled) sent = std::stoul(*stalled);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
  if (send_all(fd, reply.data(), reply.size())) send_all(fd, body->data(), std::min(sent, body->size()));
  if (stalled) stall(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loopback_http_server ROOT\n");
    return 2;
  }
  std::filesystem::path root = argv[1];
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("loopback_http_server");
    return 1;
  }
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) return 0;
    }
    if (fds[0].revents == 0) continue;
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection, root);
    ::shutdown(connection, SHUT_WR);
    char drain[512];
    while (::recv(connection, drain, sizeof drain, 0) > 0) {
    }
    ::close(connection);
  }
}
