#include "tests/model_install/loopback_file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace dorvel::testing {

namespace {

// Reads errno, so it has to be called straight after the failing call.
std::runtime_error system_failure(std::string_view what) {
  return std::runtime_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a client that hung up (a cancelled download) must not
    // raise SIGPIPE in the test process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take only part: of 10 bytes with 4 sent, the last 6 go round again.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The request's path, once its head has arrived; nullopt when the client
// sends nothing sensible within a few seconds.
std::optional<std::string> read_request_path(int fd) {
  std::string head;
  char buffer[4096];
  // The whole head is searched each time, because the blank line may be split between two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    // The five seconds apply to each wait. Stopping the server does not interrupt this poll, so a
    // silent client can hold up the destructor that long.
    if (::poll(&ready, 1, 5000) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
    if (head.size() > 64 * 1024) return std::nullopt;
  }
  // "GET /path HTTP/1.1"
  auto first_space = head.find(' ');
  // With no first space, npos + 1 wraps to 0 and this search finds nothing either, so one check
  // below covers both. For "GET /m HTTP/1.1" the spaces are at 3 and 6, giving "/m".
  auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  return head.substr(first_space + 1, second_space - first_space - 1);
}

}  // namespace

LoopbackFileServer::LoopbackFileServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw system_failure("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw system_failure("bind");
  if (::listen(listener_, 16) != 0) throw system_failure("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw system_failure("getsockname");
  }
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw system_failure("pipe2");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  // Started last, because the loop uses the listener and the wake pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackFileServer::~LoopbackFileServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a sender cannot check the flag, miss the notification and then sleep
    // out its pause.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  char byte = 0;
  // The acceptor polls without a timeout; this byte makes the pipe readable and ends that wait.
  ssize_t ignored = ::write(wake_write_, &byte, 1);
  (void)ignored;
  acceptor_.join();
  // The acceptor has ended, so nothing adds connections any more.
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void LoopbackFileServer::serve(const std::string& path, ServedFile file) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(file);
}

// The path needs its leading slash and must equal the one given to serve, as the lookup is exact.
std::string LoopbackFileServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void LoopbackFileServer::accept_loop() {
  while (!stopping_) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The descriptor is captured by value, since the loop variable is gone before the thread ends.
    connections_.emplace_back([this, client] {
      answer(client);
      ::close(client);
    });
  }
}

bool LoopbackFileServer::pause_unless_stopping(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // True means the full pause passed; the predicate keeps a spurious wake-up from cutting it
  // short.
  return !stop_signal_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

std::size_t LoopbackFileServer::bytes_sent(const std::string& path) {
  std::lock_guard lock(mutex_);
  return sent_[path];
}

std::size_t LoopbackFileServer::requests_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  return requests_[path];
}

void LoopbackFileServer::answer(int client) {
  auto path = read_request_path(client);
  if (!path) return;
  std::optional<ServedFile> file;
  {
    std::lock_guard lock(mutex_);
    ++requests_[*path];
    if (auto it = files_.find(*path); it != files_.end()) file = it->second;
  }
  if (!file) {
    send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
                     "Connection: close\r\n\r\nnot found\n");
    return;
  }
  if (!file->redirect_to.empty()) {
    send_all(client, fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                 file->redirect_to));
    ::shutdown(client, SHUT_WR);
    return;
  }
  std::string length = file->announce_length ? fmt::format("Content-Length: {}\r\n", file->body.size()) : "";
  std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n{}Connection: close\r\n\r\n", length);
  if (!send_all(client, head)) return;
  std::string_view rest = std::string_view(file->body).substr(0, file->stall_after);
  const std::size_t chunk = file->chunk_bytes == 0 ? rest.size() : file->chunk_bytes;
  while (!rest.empty()) {
    auto piece = rest.substr(0, chunk);
    if (!send_all(client, piece)) return;
    {
      std::lock_guard lock(mutex_);
      sent_[*path] += piece.size();
    }
    rest.remove_prefix(piece.size());
    if (!rest.empty() && file->chunk_pause.count() > 0 && !pause_unless_stopping(file->chunk_pause)) return;
  }
  if (file->stall_after < file->body.size()) {
    // Stalled: the connection stays open with nothing more to come.
    pause_unless_stopping(std::chrono::hours(1));
    return;
  }
  // Let the client read everything before the socket closes.
  ::shutdown(client, SHUT_WR);
}

}  // namespace dorvel::testing
