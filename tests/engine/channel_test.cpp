#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/channel.hpp"

namespace dorvel::engine {
namespace {

using namespace std::chrono_literals;

Deadline in(std::chrono::milliseconds span) { return std::chrono::steady_clock::now() + span; }

struct Pair {
  Pair() {
    auto ends = socket_pair();
    EXPECT_TRUE(ends) << ends.error();
    near = std::make_unique<FrameChannel>(std::move(ends->first));
    far_fd = std::move(ends->second);
  }
  void write_raw(const std::vector<std::byte>& bytes, std::size_t from, std::size_t to) {
    ASSERT_EQ(::write(far_fd.get(), bytes.data() + from, to - from), static_cast<ssize_t>(to - from));
  }
  std::unique_ptr<FrameChannel> near;
  UniqueFd far_fd;
};

TEST(EngineChannel, AFrameThatArrivesInPiecesIsHandedOutWholeAndAWaitKeepsWhatCame) {
  Pair pair;
  Transcribe request;
  request.id = 5;
  request.language = "en";
  request.samples.assign(100000, 0.25f);  // several reads' worth
  auto frame = encode(Request{request});
  pair.write_raw(frame, 0, 5);  // part of the header
  auto early = receive_request(*pair.near, in(50ms));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().fault, ChannelFault::TimedOut);
  pair.write_raw(frame, 5, frame.size() / 2);
  EXPECT_EQ(receive_request(*pair.near, in(50ms)).error().fault, ChannelFault::TimedOut);
  std::thread rest([&] { pair.write_raw(frame, frame.size() / 2, frame.size()); });
  auto whole = receive_request(*pair.near, in(5s));
  rest.join();
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(std::get<Transcribe>(*whole).samples.size(), 100000u);
  // Two frames sent back to back come out one at a time.
  auto pings = encode(Request{Ping{1}});
  auto second = encode(Request{Ping{2}});
  pings.insert(pings.end(), second.begin(), second.end());
  pair.write_raw(pings, 0, pings.size());
  EXPECT_EQ(std::get<Ping>(*receive_request(*pair.near, in(1s))).token, 1u);
  EXPECT_EQ(std::get<Ping>(*receive_request(*pair.near, in(1s))).token, 2u);
}

TEST(EngineChannel, AClosedEndAndAnUnreadableHeaderEndTheChannel) {
  {
    Pair pair;
    pair.far_fd.reset();
    auto closed = receive_reply(*pair.near, in(1s));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().fault, ChannelFault::Closed);
    auto sent = send_request(*pair.near, Ping{1}, in(1s));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().fault, ChannelFault::Closed);
  }
  {
    Pair pair;
    const std::vector<std::byte> junk(16, std::byte{0x7f});
    pair.write_raw(junk, 0, junk.size());
    auto broken = receive_reply(*pair.near, in(1s));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().fault, ChannelFault::Broken);
    EXPECT_EQ(broken.error().message, "Unknown engine frame kind 2139062143");
  }
  {
    // A whole frame of the wrong direction is as good as garbage.
    Pair pair;
    auto ping = encode(Request{Ping{1}});
    pair.write_raw(ping, 0, ping.size());
    auto wrong = receive_reply(*pair.near, in(1s));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().fault, ChannelFault::Broken);
  }
}

TEST(EngineChannel, AReaderThatTakesNothingStopsTheWriterAtItsDeadline) {
  Pair pair;
  Transcribe request;
  request.language = "uk";
  request.samples.assign(kMaxRequestSamples, 0.1f);  // far more than the socket buffers hold
  const auto started = std::chrono::steady_clock::now();
  auto sent = send_request(*pair.near, request, in(300ms));
  ASSERT_FALSE(sent);
  // Half a frame went out: the stream is of no further use.
  EXPECT_EQ(sent.error().fault, ChannelFault::Broken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace dorvel::engine
