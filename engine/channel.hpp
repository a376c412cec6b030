#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"
#include "engine/protocol.hpp"

namespace dorvel::engine {

using Deadline = std::chrono::steady_clock::time_point;

enum class ChannelFault {
  // Nothing (or not a whole frame) arrived by the deadline; what did arrive
  // is kept for the next call.
  TimedOut,
  // The other side closed its end: it exited or was killed.
  Closed,
  // A system call failed, or the other side sent what no frame looks like.
  // The channel is of no further use.
  Broken,
};

struct ChannelError {
  ChannelFault fault = ChannelFault::Broken;
  std::string message;
};

struct RawFrame {
  std::uint32_t kind = 0;
  std::vector<std::byte> payload;
};

// One end of the engine's socket pair. Sending and receiving may happen on
// two threads at once (the engine answers pings while it transcribes); two
// senders are serialised. Every wait has a deadline.
class FrameChannel {
 public:
  explicit FrameChannel(UniqueFd socket);
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  std::expected<void, ChannelError> send(std::span<const std::byte> frame, Deadline until);
  std::expected<RawFrame, ChannelError> receive(Deadline until);

  // Unblocks the other side's reads with end of stream, and this side's.
  void shut_down();
  int fd() const { return socket_.get(); }

 private:
  std::expected<void, ChannelError> fill(std::size_t wanted, Deadline until);
  UniqueFd socket_;
  std::mutex send_mutex_;
  std::mutex receive_mutex_;
  std::vector<std::byte> pending_;  // received, not yet handed out
};

// A connected, unnamed pair of stream sockets, both ends close-on-exec.
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> socket_pair();

std::expected<void, ChannelError> send_request(FrameChannel& channel, const Request& request, Deadline until);
std::expected<void, ChannelError> send_reply(FrameChannel& channel, const Reply& reply, Deadline until);
// A frame that arrives whole but does not decode is a Broken channel.
std::expected<Request, ChannelError> receive_request(FrameChannel& channel, Deadline until);
std::expected<Reply, ChannelError> receive_reply(FrameChannel& channel, Deadline until);

}  // namespace dorvel::engine
