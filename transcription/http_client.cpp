#include "transcription/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "transcription/listener_owner.hpp"

namespace dorvel {

namespace {

// tv_usec must stay below one million, so whole seconds are split off: 1500 ms gives 1 s and
// 500000 us.
timeval to_timeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return tv;
}

// Blocking connect bounded by `limit`: a non-blocking connect, a wait for
// writability, then the socket's own verdict.
std::expected<void, int> connect_with_timeout(int fd, const sockaddr_in& address, std::chrono::milliseconds limit) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno);
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(errno);
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    int error = 0;
    socklen_t length = sizeof error;
    // poll also reports a refused connection as ready, so readiness alone proves nothing; SO_ERROR
    // tells whether the connect succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(errno);
    if (error != 0) return std::unexpected(error);
  }
  // Back to the earlier blocking mode: the send and receive timeouts set later bound blocking
  // calls only, and a non-blocking recv would fail with EAGAIN instead of waiting.
  if (::fcntl(fd, F_SETFL, flags) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a server that closes early must give an error, not SIGPIPE.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace

// Returns the raw response, headers included. read_timeout limits a single wait for data, while
// deadline limits the reading as a whole, so a server that trickles bytes cannot stretch it
// further. The request must ask for Connection: close, since the end of the stream is taken as the
// end of the answer.
std::expected<std::string, std::string> send_whisper_server_request(std::uint16_t port, std::string_view head,
                                                                    std::optional<std::string_view> body,
                                                                    std::chrono::milliseconds read_timeout,
                                                                    std::optional<Deadline> deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1) {
    return std::unexpected(fmt::format("Invalid whisper-server address: 127.0.0.1:{}", port));
  }

  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(fmt::format("Failed to connect to whisper-server: {}", os_error_text(errno)));
  if (auto connected = connect_with_timeout(socket.get(), address, kConnectTimeout); !connected) {
    return std::unexpected(fmt::format("Failed to connect to whisper-server: {}", os_error_text(connected.error())));
  }

  timeval write_limit = to_timeval(kWriteTimeout);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit) != 0) {
    return std::unexpected(fmt::format("Failed to set whisper-server write timeout: {}", os_error_text(errno)));
  }
  timeval read_limit = to_timeval(read_timeout);
  if (read_timeout.count() <= 0 || ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit) != 0) {
    // A zero limit would mean "wait forever" to the kernel; refuse it instead.
    int error = read_timeout.count() <= 0 ? EINVAL : errno;
    return std::unexpected(fmt::format("Failed to set whisper-server read timeout: {}", os_error_text(error)));
  }

  if (auto sent = send_all(socket.get(), head); !sent) {
    return std::unexpected(fmt::format("Failed to send request to whisper-server: {}", os_error_text(sent.error())));
  }
  if (body) {
    if (auto sent = send_all(socket.get(), *body); !sent) {
      return std::unexpected(fmt::format("Failed to send request body to whisper-server: {}", os_error_text(sent.error())));
    }
  }

  auto read_failed = [](std::string_view why) {
    return std::unexpected(fmt::format("Failed to read whisper-server response: {}", why));
  };
  std::string response;
  char buffer[16384];
  for (;;) {
    bool deadline_bounds_read = false;
    if (deadline) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a limit of 0; a result of 0
      // or less means that the time has run out.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return read_failed("no complete answer within the transcription's time limit");
      // With 5 s left and a read_timeout of 60 s, the read gets 5 s; the limit is set anew in each
      // round as the time shrinks.
      if (left < read_timeout) {
        // The last stretch before the deadline: the next read may wait no longer.
        timeval limit = to_timeval(left);
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
          return read_failed(os_error_text(errno));
        }
        deadline_bounds_read = true;
      }
    }
    ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A receive timeout shows up as EAGAIN. Only when the deadline had shortened the wait is it
      // reported as the time limit; otherwise the plain system error is given.
      if (deadline_bounds_read && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return read_failed("no complete answer within the transcription's time limit");
      }
      return read_failed(os_error_text(errno));
    }
    if (got == 0) break;
    // Checked before appending, so response never grows past the limit; exactly kMaxResponseBytes
    // is still accepted.
    if (response.size() + static_cast<std::size_t>(got) > kMaxResponseBytes) {
      return read_failed(fmt::format("the answer is larger than {}", byte_size_text(kMaxResponseBytes)));
    }
    response.append(buffer, static_cast<std::size_t>(got));
  }
  return response;
}

// Splits at the first blank line and accepts status 200 only. The body is returned trimmed; with
// another status it becomes part of the error, since the server may explain itself there.
std::expected<std::string, std::string> parse_http_text_response(std::string_view response) {
  constexpr std::string_view kSeparator = "\r\n\r\n";
  auto split = response.find(kSeparator);
  if (response.size() < 4 || split == std::string_view::npos) {
    return std::unexpected("whisper-server returned an invalid HTTP response");
  }
  std::string headers = utf8_lossy(response.substr(0, split));
  std::string body = utf8_lossy(response.substr(split + kSeparator.size()));

  bool known_version = headers.starts_with("HTTP/1.1") || headers.starts_with("HTTP/1.0");
  // "HTTP/1.1" is 8 characters long, so the status sits at positions 8 to 11 as " 200"; the size
  // test makes sure that those 12 characters exist.
  if (headers.size() > 11 && known_version && headers.compare(8, 4, " 200") == 0) {
    return std::string(trim(body));
  }

  std::string status_line = "unknown status";
  if (!headers.empty()) {
    std::string_view first(headers);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    status_line = first;
  }
  return std::unexpected(fmt::format("whisper-server returned a non-200 response:\n{}\n{}", status_line, trim(body)));
}

// For process 4321 this is quillet-4321. The request header carries it as it is, the body with two
// leading dashes.
std::string multipart_boundary() { return fmt::format("quillet-{}", ::getpid()); }

void push_multipart_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
}

// request_path goes in front of the route: "/abc" gives GET /abc/health, an empty one gives GET
// /health.
std::string health_request_head(const WhisperEndpoint& endpoint) {
  return fmt::format("GET {}/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", endpoint.request_path,
                     endpoint.port);
}

// A failed connection, a timeout, a non-200 status and a different body all count as unhealthy.
// The body is compared as text, so other spacing in the JSON would fail too.
bool whisper_server_is_healthy(const WhisperEndpoint& endpoint) {
  auto response = send_whisper_server_request(endpoint.port, health_request_head(endpoint), std::nullopt, kHealthReadTimeout);
  if (!response) return false;
  auto body = parse_http_text_response(*response);
  return body && *body == R"({"status":"ok"})";
}

std::expected<std::string, std::string> request_server_transcription(const WhisperEndpoint& endpoint,
                                                                      const std::filesystem::path& wav_path,
                                                                      std::string_view language, std::string_view prompt,
                                                                      std::chrono::milliseconds read_timeout,
                                                                      std::optional<Deadline> deadline) {
  auto read = read_bounded_regular_file(wav_path, kMaxUploadWavBytes);
  if (!read) return std::unexpected(fmt::format("Failed to read WAV for whisper-server: {}", read.error()));
  std::string wav = std::move(*read);

  const std::string boundary = multipart_boundary();
  std::string body;
  body.reserve(wav.size() + 1024);
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n", boundary);
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n";
  push_multipart_field(body, boundary, "language", language);
  push_multipart_field(body, boundary, "response_format", "text");
  push_multipart_field(body, boundary, "no_timestamps", "true");
  push_multipart_field(body, boundary, "temperature", "0.0");
  push_multipart_field(body, boundary, "temperature_inc", "0.2");
  if (std::string_view trimmed = trim(prompt); !trimmed.empty()) {
    push_multipart_field(body, boundary, "prompt", trimmed);
  }
  body += fmt::format("--{}--\r\n", boundary);

  std::string head = fmt::format(
      "POST {}/inference HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: multipart/form-data; boundary={}\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      endpoint.request_path, endpoint.port, boundary, body.size());

  // The port may have changed hands since the server was started (it died,
  // and someone else bound the port): the recording goes to our child only.
  DORVEL_TRY(verify_listener_owner(endpoint.server_pid, endpoint.port));
  DORVEL_TRY_LET(auto response, send_whisper_server_request(endpoint.port, head, body, read_timeout, deadline));
  return parse_http_text_response(response);
}

}  // namespace dorvel
