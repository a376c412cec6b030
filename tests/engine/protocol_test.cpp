#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "engine/protocol.hpp"

namespace dorvel::engine {
namespace {

std::vector<std::byte> payload_of(const std::vector<std::byte>& frame) {
  return std::vector<std::byte>(frame.begin() + kHeaderBytes, frame.end());
}

std::uint32_t kind_of(const std::vector<std::byte>& frame) {
  std::uint32_t kind = 0;
  std::memcpy(&kind, frame.data(), 4);
  return kind;
}

TEST(EngineProtocol, EveryFrameComesBackAsItWasSent) {
  Transcribe transcribe;
  transcribe.id = 42;
  transcribe.language = "uk";
  transcribe.prompt = "Українська диктовка. GitHub";
  transcribe.context = "Що було сказано перед цим.";
  transcribe.decode = {.audio_ctx = 768, .beam_size = 5, .timestamps = true, .temperature = 0.0f, .temperature_increment = 0.2f};
  transcribe.samples = {0.0f, -1.0f, 1.0f, 0.25f, -0.0f};
  for (const Request& request : std::vector<Request>{Load{kProtocolVersion, false, true, 2, true}, transcribe, Cancel{42}, Ping{7}}) {
    auto frame = encode(request);
    auto decoded = decode_request(kind_of(frame), payload_of(frame));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(encode(*decoded), frame);
    EXPECT_EQ(decoded->index(), request.index());
  }
  auto decoded = decode_request(kind_of(encode(Request{transcribe})), payload_of(encode(Request{transcribe})));
  const auto& back = std::get<Transcribe>(*decoded);
  EXPECT_EQ(back.prompt, transcribe.prompt);
  EXPECT_EQ(back.context, transcribe.context);
  EXPECT_EQ(back.samples, transcribe.samples);
  EXPECT_EQ(back.decode.beam_size, 5u);
  EXPECT_TRUE(back.decode.timestamps);

  Result result{42, " Привіт.", 1, 12, 40, false, 300.5f, 420.25f};
  for (const Reply& reply : std::vector<Reply>{Ready{kProtocolVersion, true, true, 223, 150, "AVX2 = 1"},
                                               Segment{42, 3, 1000, 2500, 0.01f, " Привіт."}, result,
                                               Failure{42, FailureCode::Cancelled, "cancelled"}, Pong{7}}) {
    auto frame = encode(reply);
    auto back_reply = decode_reply(kind_of(frame), payload_of(frame));
    ASSERT_TRUE(back_reply) << back_reply.error();
    EXPECT_EQ(encode(*back_reply), frame);
  }
}

// A frame with its header, built field by field.
struct Bytes {
  std::vector<std::byte> data;
  template <typename T>
  Bytes& put(T value) {
    auto at = data.size();
    data.resize(at + sizeof(T));
    std::memcpy(data.data() + at, &value, sizeof(T));
    return *this;
  }
  Bytes& text(std::string_view value, std::optional<std::uint32_t> claimed = std::nullopt) {
    put<std::uint32_t>(claimed.value_or(static_cast<std::uint32_t>(value.size())));
    for (char c : value) data.push_back(static_cast<std::byte>(c));
    return *this;
  }
};

Bytes transcribe_fields(std::uint32_t beam = 1, std::uint32_t audio_ctx = 0, std::uint8_t timestamps = 0) {
  Bytes b;
  b.put<std::uint64_t>(1).text("en").text("").text("").put<std::uint32_t>(audio_ctx).put<std::uint32_t>(beam).put<std::uint8_t>(timestamps);
  b.put<float>(0.0f).put<float>(0.2f).put<std::uint8_t>(1);
  return b;
}

TEST(EngineProtocol, RefusesWhatNoFrameLooksLikeWithTheReason) {
  struct Case {
    const char* what;
    FrameKind kind;
    std::vector<std::byte> payload;
    const char* error;
  };
  auto with_samples = [](Bytes b, std::initializer_list<float> samples, std::optional<std::uint32_t> claimed = std::nullopt) {
    b.put<std::uint32_t>(claimed.value_or(static_cast<std::uint32_t>(samples.size())));
    for (float sample : samples) b.put(sample);
    return b.data;
  };
  const Case cases[] = {
      {"trailing bytes", FrameKind::Ping, Bytes{}.put<std::uint64_t>(1).put<std::uint8_t>(0).data,
       "Malformed ping frame: 1 bytes left over"},
      {"a cut number", FrameKind::Cancel, Bytes{}.put<std::uint32_t>(1).data, "Malformed cancel frame: it ends inside a number"},
      {"a flag of 2", FrameKind::Load, Bytes{}.put<std::uint32_t>(1).put<std::uint8_t>(2).put<std::uint8_t>(1).put<std::uint32_t>(2).put<std::uint8_t>(0).data,
       "Malformed load frame: a flag that is neither 0 nor 1"},
      {"no threads", FrameKind::Load, Bytes{}.put<std::uint32_t>(1).put<std::uint8_t>(1).put<std::uint8_t>(1).put<std::uint32_t>(0).put<std::uint8_t>(0).data,
       "Malformed load frame: 0 threads"},
      {"a text longer than it says", FrameKind::Transcribe, Bytes{}.put<std::uint64_t>(1).text("en", 100).data,
       "Malformed transcribe frame: a text of 100 bytes (at most 16)"},
      {"a prompt past the bound", FrameKind::Transcribe, Bytes{}.put<std::uint64_t>(1).text("en").text("", 1 << 20).data,
       "Malformed transcribe frame: a text of 1048576 bytes (at most 65536)"},
      {"more samples than ten minutes", FrameKind::Transcribe, with_samples(transcribe_fields(), {}, 16000u * 600u + 1),
       "Malformed transcribe frame: 9600001 samples (at most 9600000)"},
      {"fewer samples than it says", FrameKind::Transcribe, with_samples(transcribe_fields(), {0.5f}, 2),
       "Malformed transcribe frame: it ends inside the samples"},
      {"a sample that is not a number", FrameKind::Transcribe,
       with_samples(transcribe_fields(), {0.5f, std::numeric_limits<float>::quiet_NaN()}),
       "Malformed transcribe frame: a sample that is not a finite number"},
      {"a beam of nothing", FrameKind::Transcribe, with_samples(transcribe_fields(0), {0.5f}),
       "Malformed transcribe frame: a beam of 0"},
      {"an audio context past the model's", FrameKind::Transcribe, with_samples(transcribe_fields(1, 1501), {0.5f}),
       "Malformed transcribe frame: an audio context of 1501"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_request(static_cast<std::uint32_t>(c.kind), c.payload);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error(), c.error) << c.what;
  }
  // Each side takes only what the other may send.
  auto pong = encode(Reply{Pong{1}});
  EXPECT_EQ(decode_request(kind_of(pong), payload_of(pong)).error(), "The engine does not take frames of kind 105");
  auto ping = encode(Request{Ping{1}});
  EXPECT_EQ(decode_reply(kind_of(ping), payload_of(ping)).error(), "The engine does not send frames of kind 4");
  auto failure = Bytes{}.put<std::uint64_t>(1).put<std::uint32_t>(99).text("x").data;
  EXPECT_EQ(decode_reply(static_cast<std::uint32_t>(FrameKind::Failure), failure).error(),
            "Malformed failure frame: unknown code 99");
}

TEST(EngineProtocol, AHeaderIsRefusedForAnUnknownKindOrALengthPastItsKindsBound) {
  auto header = [](std::uint32_t kind, std::uint32_t length) {
    std::array<std::byte, kHeaderBytes> bytes{};
    std::memcpy(bytes.data(), &kind, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    return decode_header(bytes);
  };
  EXPECT_TRUE(header(4, 8));
  EXPECT_EQ(header(4, 4097).error(), "Engine frame of kind 4 is 4097 bytes long (at most 4096)");
  EXPECT_EQ(header(77, 0).error(), "Unknown engine frame kind 77");
  // Ten minutes of audio fit a transcription frame, and nothing much more.
  EXPECT_TRUE(header(2, 16000u * 600u * 4u));
  EXPECT_FALSE(header(2, 0xffffffffu));
}

}  // namespace
}  // namespace dorvel::engine
