#include "tests/updates/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace dorvel::testing {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int written = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<SeenRequest> read_request(SSL* ssl) {
  std::string data;
  char buffer[8192];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0 || data.size() > 64 * 1024) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  SeenRequest request;
  // The head leaves out the blank line and the line break before it, so the last header has no
  // terminator and the loop below ends it at head.size().
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t space = first.find(' ');
  size_t second = first.find(' ', space + 1);
  if (space == std::string::npos || second == std::string::npos) return std::nullopt;
  request.method = first.substr(0, space);
  // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the path is the 4 characters from 4,
  // "/a?b", query included.
  request.path = first.substr(space + 1, second - space - 1);
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  // The reads above may have taken in the start of the body, so it is kept and only the missing
  // bytes are read.
  request.body = data.substr(head_end + 4);
  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
  if (length > (1u << 20)) return std::nullopt;
  while (request.body.size() < length) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  // A client that hangs up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test HTTPS server: certificate or key not usable");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the zero initialiser, so the system picks a free one, which
  // getsockname reads back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    throw std::runtime_error("test HTTPS server: cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    // Set under the mutex so that a hanging connection can't test the flag, miss the notification
    // and then sleep for good.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Only the acceptor adds to connections_, so once it has ended the list can be walked without
  // the lock.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

void HttpsTestServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string HttpsTestServer::origin() const { return fmt::format("https://127.0.0.1:{}", port_); }

std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool HttpsTestServer::wait_for(const std::function<bool(const SeenRequest&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Requests recorded before the call count too, as seen_ is never emptied. `match` runs with the
  // mutex held, so it must not call back into this server's locking methods.
  return changed_.wait_for(lock, timeout, [&] { return std::any_of(seen_.begin(), seen_.end(), match); });
}

void HttpsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopping_ even when no client connects.
    if (::poll(&ready, 1, 100) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A client silent for 5 seconds makes the read fail, which ends its thread and keeps the
    // destructor's join from waiting on it forever.
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void HttpsTestServer::serve(int client) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, client);
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(client);
  };
  if (SSL_accept(ssl) != 1) return finish();
  auto request = read_request(ssl);
  if (!request) return finish();
  std::string path = request->path.substr(0, request->path.find('?'));
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(*request);
    auto it = replies_.find(path);
    if (request->method == "OPTIONS") {
      reply.status = 204;
    } else if (it != replies_.end()) {
      reply = it->second;
    } else {
      reply.status = 404;
      reply.content_type = "text/plain";
      reply.body = "Not found";
    }
  }
  changed_.notify_all();
  if (reply.hang) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_.load(); });
    return finish();
  }
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\nConnection: close\r\n",
      reply.status, reason(reply.status));
  if (reply.status != 204) {
    head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", reply.content_type, reply.body.size());
  }
  if (!reply.location.empty()) head += fmt::format("Location: {}\r\n", reply.location);
  head += "\r\n";
  if (!write_all(ssl, head)) return finish();
  std::string_view body = std::string_view(reply.body).substr(0, std::min(reply.cut_after, reply.body.size()));
  size_t piece = reply.chunk_bytes > 0 ? reply.chunk_bytes : body.size();
  while (!body.empty() && !stopping_) {
    std::string_view part = body.substr(0, piece);
    if (!write_all(ssl, part)) break;
    body.remove_prefix(part.size());
    if (reply.chunk_pause.count() > 0) std::this_thread::sleep_for(reply.chunk_pause);
  }
  if (reply.cut_after != std::string::npos) {
    // Hang up without a TLS close, the way a dropped connection ends.
    SSL_free(ssl);
    ::close(client);
    return;
  }
  finish();
}

}  // namespace dorvel::testing
