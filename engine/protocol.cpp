#include "engine/protocol.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace dorvel::engine {

namespace {

static_assert(std::endian::native == std::endian::little, "frames are little-endian, as is every machine we build for");
static_assert(sizeof(float) == 4);

// Fixed fields of the frames, in bytes: what a frame holds besides its texts
// and samples.
constexpr std::size_t kSmallFrame = 4096;
constexpr std::size_t kTextFrame = kSmallFrame + 2 * kMaxTextBytes;
constexpr std::size_t kTranscribeFrame = kTextFrame + kMaxRequestSamples * sizeof(float);

class Writer {
 public:
  explicit Writer(FrameKind kind) {
    bytes_.resize(kHeaderBytes);
    put_raw(static_cast<std::uint32_t>(kind), 0);
  }
  template <typename T>
    requires std::is_arithmetic_v<T>
  void put(T value) {
    const auto at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  void put(bool value) { put<std::uint8_t>(value ? 1 : 0); }
  void put(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    append(text.data(), text.size());
  }
  void put(const std::vector<float>& samples) {
    put(static_cast<std::uint32_t>(samples.size()));
    append(samples.data(), samples.size() * sizeof(float));
  }
  std::vector<std::byte> finish() && {
    put_raw(static_cast<std::uint32_t>(bytes_.size() - kHeaderBytes), 4);
    return std::move(bytes_);
  }

 private:
  void append(const void* data, std::size_t size) {
    const auto at = bytes_.size();
    bytes_.resize(at + size);
    if (size > 0) std::memcpy(bytes_.data() + at, data, size);
  }
  void put_raw(std::uint32_t value, std::size_t at) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
  std::vector<std::byte> bytes_;
};

// Reads fields front to back; the first fault sticks, so a decoder reads all
// its fields and checks once.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  template <typename T>
    requires std::is_arithmetic_v<T>
  T get() {
    T value{};
    if (!take(sizeof(T), "a number")) return value;
    std::memcpy(&value, bytes_.data() + at_ - sizeof(T), sizeof(T));
    return value;
  }
  bool get_bool() {
    auto raw = get<std::uint8_t>();
    if (raw > 1) fail("a flag that is neither 0 nor 1");
    return raw == 1;
  }
  std::string get_text(std::size_t max_bytes = kMaxTextBytes) {
    auto size = get<std::uint32_t>();
    if (size > max_bytes) {
      fail(fmt::format("a text of {} bytes (at most {})", size, max_bytes));
      return {};
    }
    if (!take(size, "a text")) return {};
    return std::string(reinterpret_cast<const char*>(bytes_.data() + at_ - size), size);
  }
  std::vector<float> get_samples() {
    auto count = get<std::uint32_t>();
    if (count > kMaxRequestSamples) {
      fail(fmt::format("{} samples (at most {})", count, kMaxRequestSamples));
      return {};
    }
    const std::size_t size = std::size_t{count} * sizeof(float);
    if (!take(size, "the samples")) return {};
    std::vector<float> samples(count);
    if (size > 0) std::memcpy(samples.data(), bytes_.data() + at_ - size, size);
    // Anything the resampler can produce is finite and within [-1, 1]. A
    // float is not finite when its exponent bits are all set; looking at the
    // bits of every sample without stopping lets the loop run in vector
    // instructions over a minute of audio.
    std::uint32_t not_finite = 0;
    const auto* raw = bytes_.data() + at_ - size;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, raw + i * sizeof(float), sizeof bits);
      not_finite |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (not_finite != 0) {
      fail("a sample that is not a finite number");
      return {};
    }
    return samples;
  }
  float get_finite() {
    float value = get<float>();
    if (!std::isfinite(value)) fail("a number that is not finite");
    return value;
  }

  // The payload's fault, if any; trailing bytes are one.
  std::expected<void, std::string> finish(std::string_view what) const {
    if (error_.empty() && at_ != bytes_.size()) {
      return std::unexpected(fmt::format("Malformed {} frame: {} bytes left over", what, bytes_.size() - at_));
    }
    if (!error_.empty()) return std::unexpected(fmt::format("Malformed {} frame: {}", what, error_));
    return {};
  }

 private:
  bool take(std::size_t size, std::string_view what) {
    if (!error_.empty()) return false;
    if (bytes_.size() - at_ < size) {
      fail(fmt::format("it ends inside {}", what));
      return false;
    }
    at_ += size;
    return true;
  }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
  std::string error_;
};

template <typename T>
std::expected<T, std::string> finished(const Reader& in, T value, std::string_view what) {
  if (auto done = in.finish(what); !done) return std::unexpected(done.error());
  return value;
}

// --- one encoder and one decoder per frame ---

std::vector<std::byte> encode_frame(const Load& load) {
  Writer out(FrameKind::Load);
  out.put(load.version);
  out.put(load.use_gpu);
  out.put(load.flash_attention);
  out.put(load.threads);
  out.put(load.vad);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Transcribe& request) {
  Writer out(FrameKind::Transcribe);
  out.put(request.id);
  out.put(request.language);
  out.put(request.prompt);
  out.put(request.context);
  out.put(request.decode.audio_ctx);
  out.put(request.decode.beam_size);
  out.put(request.decode.timestamps);
  out.put(request.decode.temperature);
  out.put(request.decode.temperature_increment);
  out.put(request.decode.vad);
  out.put(request.samples);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Cancel& cancel) {
  Writer out(FrameKind::Cancel);
  out.put(cancel.id);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Ping& ping) {
  Writer out(FrameKind::Ping);
  out.put(ping.token);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Ready& ready) {
  Writer out(FrameKind::Ready);
  out.put(ready.version);
  out.put(ready.gpu_in_use);
  out.put(ready.vad);
  out.put(ready.prompt_token_budget);
  out.put(ready.load_ms);
  out.put(ready.system_info);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Segment& segment) {
  Writer out(FrameKind::Segment);
  out.put(segment.id);
  out.put(segment.index);
  out.put(segment.start_ms);
  out.put(segment.end_ms);
  out.put(segment.no_speech_probability);
  out.put(segment.text);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Result& result) {
  Writer out(FrameKind::Result);
  out.put(result.id);
  out.put(result.text);
  out.put(result.segments);
  out.put(result.prompt_tokens);
  out.put(result.prompt_bytes_used);
  out.put(result.no_speech);
  out.put(result.encode_ms);
  out.put(result.inference_ms);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Failure& failure) {
  Writer out(FrameKind::Failure);
  out.put(failure.id);
  out.put(static_cast<std::uint32_t>(failure.code));
  out.put(failure.message);
  return std::move(out).finish();
}

std::vector<std::byte> encode_frame(const Pong& pong) {
  Writer out(FrameKind::Pong);
  out.put(pong.token);
  return std::move(out).finish();
}

std::expected<Request, std::string> decode_load(Reader in) {
  Load load;
  load.version = in.get<std::uint32_t>();
  load.use_gpu = in.get_bool();
  load.flash_attention = in.get_bool();
  load.threads = in.get<std::uint32_t>();
  load.vad = in.get_bool();
  if (auto done = in.finish("load"); !done) return std::unexpected(done.error());
  if (load.threads == 0 || load.threads > 256) return std::unexpected(fmt::format("Malformed load frame: {} threads", load.threads));
  return Request{load};
}

std::expected<Request, std::string> decode_transcribe(Reader in) {
  Transcribe request;
  request.id = in.get<std::uint64_t>();
  request.language = in.get_text(16);
  request.prompt = in.get_text();
  request.context = in.get_text();
  request.decode.audio_ctx = in.get<std::uint32_t>();
  request.decode.beam_size = in.get<std::uint32_t>();
  request.decode.timestamps = in.get_bool();
  request.decode.temperature = in.get_finite();
  request.decode.temperature_increment = in.get_finite();
  request.decode.vad = in.get_bool();
  request.samples = in.get_samples();
  if (auto done = in.finish("transcribe"); !done) return std::unexpected(done.error());
  if (request.decode.beam_size == 0 || request.decode.beam_size > 8) {
    return std::unexpected(fmt::format("Malformed transcribe frame: a beam of {}", request.decode.beam_size));
  }
  if (request.decode.audio_ctx > 1500) {
    return std::unexpected(fmt::format("Malformed transcribe frame: an audio context of {}", request.decode.audio_ctx));
  }
  return Request{std::move(request)};
}

std::expected<Reply, std::string> decode_ready(Reader in) {
  Ready ready;
  ready.version = in.get<std::uint32_t>();
  ready.gpu_in_use = in.get_bool();
  ready.vad = in.get_bool();
  ready.prompt_token_budget = in.get<std::uint32_t>();
  ready.load_ms = in.get<std::uint32_t>();
  ready.system_info = in.get_text();
  return finished<Reply>(in, std::move(ready), "ready");
}

std::expected<Reply, std::string> decode_segment(Reader in) {
  Segment segment;
  segment.id = in.get<std::uint64_t>();
  segment.index = in.get<std::uint32_t>();
  segment.start_ms = in.get<std::int64_t>();
  segment.end_ms = in.get<std::int64_t>();
  segment.no_speech_probability = in.get_finite();
  segment.text = in.get_text();
  return finished<Reply>(in, std::move(segment), "segment");
}

std::expected<Reply, std::string> decode_result(Reader in) {
  Result result;
  result.id = in.get<std::uint64_t>();
  // Ten minutes of speech is far less than this, whatever the language.
  result.text = in.get_text(4 * kMaxTextBytes);
  result.segments = in.get<std::uint32_t>();
  result.prompt_tokens = in.get<std::uint32_t>();
  result.prompt_bytes_used = in.get<std::uint32_t>();
  result.no_speech = in.get_bool();
  result.encode_ms = in.get_finite();
  result.inference_ms = in.get_finite();
  return finished<Reply>(in, std::move(result), "result");
}

std::expected<Reply, std::string> decode_failure(Reader in) {
  Failure failure;
  failure.id = in.get<std::uint64_t>();
  auto code = in.get<std::uint32_t>();
  failure.message = in.get_text();
  if (auto done = in.finish("failure"); !done) return std::unexpected(done.error());
  if (code < static_cast<std::uint32_t>(FailureCode::BadRequest) ||
      code > static_cast<std::uint32_t>(FailureCode::VersionMismatch)) {
    return std::unexpected(fmt::format("Malformed failure frame: unknown code {}", code));
  }
  failure.code = static_cast<FailureCode>(code);
  return Reply{std::move(failure)};
}

}  // namespace

std::vector<std::byte> encode(const Request& request) {
  return std::visit([](const auto& frame) { return encode_frame(frame); }, request);
}

std::vector<std::byte> encode(const Reply& reply) {
  return std::visit([](const auto& frame) { return encode_frame(frame); }, reply);
}

std::size_t max_payload_bytes(std::uint32_t kind) {
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Load:
    case FrameKind::Cancel:
    case FrameKind::Ping:
    case FrameKind::Pong:
      return kSmallFrame;
    case FrameKind::Ready:
    case FrameKind::Segment:
    case FrameKind::Failure:
      return kTextFrame;
    case FrameKind::Result:
      return kTextFrame + 4 * kMaxTextBytes;
    case FrameKind::Transcribe:
      return kTranscribeFrame;
  }
  return 0;
}

std::expected<FrameHeader, std::string> decode_header(std::span<const std::byte, kHeaderBytes> bytes) {
  FrameHeader header;
  std::memcpy(&header.kind, bytes.data(), 4);
  std::memcpy(&header.length, bytes.data() + 4, 4);
  const std::size_t bound = max_payload_bytes(header.kind);
  if (bound == 0) return std::unexpected(fmt::format("Unknown engine frame kind {}", header.kind));
  if (header.length > bound) {
    return std::unexpected(fmt::format("Engine frame of kind {} is {} bytes long (at most {})", header.kind,
                                       header.length, bound));
  }
  return header;
}

std::expected<Request, std::string> decode_request(std::uint32_t kind, std::span<const std::byte> payload) {
  Reader in(payload);
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Load:
      return decode_load(in);
    case FrameKind::Transcribe:
      return decode_transcribe(in);
    case FrameKind::Cancel: {
      Cancel cancel{in.get<std::uint64_t>()};
      return finished<Request>(in, cancel, "cancel");
    }
    case FrameKind::Ping: {
      Ping ping{in.get<std::uint64_t>()};
      return finished<Request>(in, ping, "ping");
    }
    default:
      return std::unexpected(fmt::format("The engine does not take frames of kind {}", kind));
  }
}

std::expected<Reply, std::string> decode_reply(std::uint32_t kind, std::span<const std::byte> payload) {
  Reader in(payload);
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Ready:
      return decode_ready(in);
    case FrameKind::Segment:
      return decode_segment(in);
    case FrameKind::Result:
      return decode_result(in);
    case FrameKind::Failure:
      return decode_failure(in);
    case FrameKind::Pong: {
      Pong pong{in.get<std::uint64_t>()};
      return finished<Reply>(in, pong, "pong");
    }
    default:
      return std::unexpected(fmt::format("The engine does not send frames of kind {}", kind));
  }
}

}  // namespace dorvel::engine
