#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

// What the application and its speech engine (dorvel-engine, a child process
// on the whisper.cpp library) say to each other over the socket pair the
// child inherits. Nobody else can reach that channel: it has no name, no port
// and no path, so there is no secret to keep.
//
// A frame is an 8-byte header, the frame's kind and its payload's length as
// little-endian 32-bit numbers, then the payload: the frame's fields in a
// fixed order, each a little-endian number or a 32-bit length followed by
// that many bytes. Every kind has its own bound on the payload, and a payload
// must be consumed exactly, so a reader never allocates more than the bound
// and never guesses.
namespace dorvel::engine {

// Raised whenever a frame changes shape; both sides must match.
inline constexpr std::uint32_t kProtocolVersion = 2;

// 16 kHz samples in one transcription: the ten minutes a dictation may take.
inline constexpr std::size_t kMaxRequestSamples = 16000u * 600u;
// Texts (prompts, segments, messages) never grow past this.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
inline constexpr std::size_t kHeaderBytes = 8;

enum class FrameKind : std::uint32_t {
  // The application to the engine.
  Load = 1,
  Transcribe = 2,
  Cancel = 3,
  Ping = 4,
  // The engine to the application.
  Ready = 101,
  Segment = 102,
  Result = 103,
  Failure = 104,
  Pong = 105,
};

// Load the model the engine inherited and answer Ready (or Failure).
struct Load {
  std::uint32_t version = kProtocolVersion;
  bool use_gpu = true;
  bool flash_attention = true;
  std::uint32_t threads = 4;
  // Whether the voice activity detection model arrived too, as descriptor 5.
  bool vad = false;
};

struct Ready {
  std::uint32_t version = kProtocolVersion;
  // Whether the model runs on a GPU device (false: "Use GPU" found none).
  bool gpu_in_use = false;
  // Whether voice activity detection is at hand.
  bool vad = false;
  // Tokens of prompt the model can be given.
  std::uint32_t prompt_token_budget = 0;
  std::uint32_t load_ms = 0;
  // whisper.cpp's description of the devices and instruction sets in use.
  std::string system_info;
};

// How a transcription is decoded; the defaults are the ones dictation uses.
struct DecodeOptions {
  // 0: the model's whole 30-second window.
  std::uint32_t audio_ctx = 0;
  // 1 decodes greedily; more is a beam search of that width.
  std::uint32_t beam_size = 1;
  // Time stamps let whisper.cpp move through audio longer than its window
  // segment by segment instead of in blind 30-second steps.
  bool timestamps = false;
  // Decoding falls back to higher temperatures on a failed pass.
  float temperature = 0.0f;
  float temperature_increment = 0.2f;
  // Only what voice activity detection finds to be speech is decoded (when
  // the engine has the model): silence, noise and breath never reach the
  // model, which would invent words for them.
  bool vad = false;
};

struct Transcribe {
  std::uint64_t id = 0;
  std::string language;  // "en" or "uk"
  std::string prompt;
  // What was said just before this audio (the text of the pieces before it,
  // when a recording is transcribed while it is made): given to the model
  // after the prompt, as much of its end as the prompt leaves room for.
  std::string context;
  DecodeOptions decode;
  std::vector<float> samples;  // 16 kHz mono
};

struct Cancel {
  std::uint64_t id = 0;
};

struct Ping {
  std::uint64_t token = 0;
};

struct Pong {
  std::uint64_t token = 0;
};

// One decoded segment, sent as soon as whisper.cpp has it.
struct Segment {
  std::uint64_t id = 0;
  std::uint32_t index = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float no_speech_probability = 0.0f;
  std::string text;
};

struct Result {
  std::uint64_t id = 0;
  std::string text;  // every segment's text, joined as whisper.cpp wrote them
  std::uint32_t segments = 0;
  // How much of the prompt was given to the model: all of it, or its last
  // `prompt_bytes_used` bytes (from where a word begins) when it was longer
  // than the model's budget.
  std::uint32_t prompt_tokens = 0;
  std::uint32_t prompt_bytes_used = 0;
  // Voice activity detection found no speech at all: nothing was decoded.
  bool no_speech = false;
  // One encoder pass on average, and the whole transcription, in the
  // engine's own clock.
  float encode_ms = 0.0f;
  float inference_ms = 0.0f;
};

enum class FailureCode : std::uint32_t {
  // The request itself was malformed or out of bounds.
  BadRequest = 1,
  // The model file is not a whisper.cpp model, or it is damaged.
  ModelInvalid = 2,
  // whisper.cpp could not load a model that looked sound.
  LoadFailed = 3,
  InferenceFailed = 4,
  Cancelled = 5,
  // A transcription was asked for while another one ran.
  Busy = 6,
  VersionMismatch = 7,
};

struct Failure {
  std::uint64_t id = 0;  // the request's, 0 for a failed load
  FailureCode code = FailureCode::InferenceFailed;
  std::string message;
};

using Request = std::variant<Load, Transcribe, Cancel, Ping>;
using Reply = std::variant<Ready, Segment, Result, Failure, Pong>;

// The whole frame, header included.
std::vector<std::byte> encode(const Request& request);
std::vector<std::byte> encode(const Reply& reply);

// The largest payload a frame of this kind may carry; 0 for a kind that does
// not exist.
std::size_t max_payload_bytes(std::uint32_t kind);

// Reads a header: the kind and the payload's length, refused when the kind is
// unknown or the length is past its bound.
struct FrameHeader {
  std::uint32_t kind = 0;
  std::uint32_t length = 0;
};
std::expected<FrameHeader, std::string> decode_header(std::span<const std::byte, kHeaderBytes> bytes);

// Decodes a payload; each side accepts only what the other may send.
std::expected<Request, std::string> decode_request(std::uint32_t kind, std::span<const std::byte> payload);
std::expected<Reply, std::string> decode_reply(std::uint32_t kind, std::span<const std::byte> payload);

}  // namespace dorvel::engine
