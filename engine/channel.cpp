#include "engine/channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/system.hpp"

namespace dorvel::engine {

namespace {

int poll_timeout_ms(Deadline until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

ChannelError broken(std::string_view what, int error) {
  return {ChannelFault::Broken, fmt::format("{}: {}", what, os_error_text(error))};
}

// Bytes are read in pieces of this size at most: a frame of audio arrives in
// a few of them, and nothing is read far ahead of what a frame needs.
constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

FrameChannel::FrameChannel(UniqueFd socket) : socket_(std::move(socket)) {
  int flags = ::fcntl(socket_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
}

std::expected<void, ChannelError> FrameChannel::send(std::span<const std::byte> frame, Deadline until) {
  std::lock_guard lock(send_mutex_);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t wrote = ::send(socket_.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EPIPE) return std::unexpected(ChannelError{ChannelFault::Closed, "the engine's channel is closed"});
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(broken("Failed to write to the engine's channel", errno));
    if (std::chrono::steady_clock::now() >= until) {
      // Half a frame on the wire leaves the stream unreadable for good.
      return std::unexpected(ChannelError{sent == 0 ? ChannelFault::TimedOut : ChannelFault::Broken,
                                          "Timed out writing to the engine's channel"});
    }
    pollfd ready{socket_.get(), POLLOUT, 0};
    if (::poll(&ready, 1, poll_timeout_ms(until)) < 0 && errno != EINTR) {
      return std::unexpected(broken("Failed to wait for the engine's channel", errno));
    }
  }
  return {};
}

std::expected<void, ChannelError> FrameChannel::fill(std::size_t wanted, Deadline until) {
  while (pending_.size() < wanted) {
    const std::size_t at = pending_.size();
    const std::size_t piece = std::min(kReadPiece, wanted - at);
    pending_.resize(at + piece);
    ssize_t got = ::recv(socket_.get(), pending_.data() + at, piece, 0);
    pending_.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) continue;
    if (got == 0) return std::unexpected(ChannelError{ChannelFault::Closed, "the engine's channel was closed"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(broken("Failed to read the engine's channel", errno));
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(ChannelError{ChannelFault::TimedOut, "Timed out waiting for the engine"});
    }
    pollfd ready{socket_.get(), POLLIN, 0};
    if (::poll(&ready, 1, poll_timeout_ms(until)) < 0 && errno != EINTR) {
      return std::unexpected(broken("Failed to wait for the engine's channel", errno));
    }
  }
  return {};
}

std::expected<RawFrame, ChannelError> FrameChannel::receive(Deadline until) {
  std::lock_guard lock(receive_mutex_);
  if (auto header_in = fill(kHeaderBytes, until); !header_in) return std::unexpected(header_in.error());
  auto header = decode_header(std::span<const std::byte, kHeaderBytes>(pending_.data(), kHeaderBytes));
  if (!header) return std::unexpected(ChannelError{ChannelFault::Broken, header.error()});
  if (auto payload_in = fill(kHeaderBytes + header->length, until); !payload_in) return std::unexpected(payload_in.error());
  RawFrame frame;
  frame.kind = header->kind;
  frame.payload.assign(pending_.begin() + kHeaderBytes, pending_.begin() + kHeaderBytes + header->length);
  pending_.erase(pending_.begin(), pending_.begin() + kHeaderBytes + header->length);
  return frame;
}

void FrameChannel::shut_down() { ::shutdown(socket_.get(), SHUT_RDWR); }

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> socket_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(fmt::format("Failed to create the engine's channel: {}", os_error_text(errno)));
  }
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::expected<void, ChannelError> send_request(FrameChannel& channel, const Request& request, Deadline until) {
  auto frame = encode(request);
  return channel.send(frame, until);
}

std::expected<void, ChannelError> send_reply(FrameChannel& channel, const Reply& reply, Deadline until) {
  auto frame = encode(reply);
  return channel.send(frame, until);
}

std::expected<Request, ChannelError> receive_request(FrameChannel& channel, Deadline until) {
  auto frame = channel.receive(until);
  if (!frame) return std::unexpected(frame.error());
  auto request = decode_request(frame->kind, frame->payload);
  if (!request) return std::unexpected(ChannelError{ChannelFault::Broken, request.error()});
  return std::move(*request);
}

std::expected<Reply, ChannelError> receive_reply(FrameChannel& channel, Deadline until) {
  auto frame = channel.receive(until);
  if (!frame) return std::unexpected(frame.error());
  auto reply = decode_reply(frame->kind, frame->payload);
  if (!reply) return std::unexpected(ChannelError{ChannelFault::Broken, reply.error()});
  return std::move(*reply);
}

}  // namespace dorvel::engine
