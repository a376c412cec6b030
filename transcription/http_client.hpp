#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "transcription/whisper_server.hpp"

namespace dorvel {

// Per-read limits: the health check expects a quick answer; an inference on
// a slow model may think for a long time before the first byte.
inline constexpr std::chrono::milliseconds kHealthReadTimeout{500};
inline constexpr std::chrono::seconds kInferenceReadTimeout{120};
inline constexpr std::chrono::seconds kConnectTimeout{5};
inline constexpr std::chrono::seconds kWriteTimeout{5};
// A transcript is text: even ten minutes of speech is a few tens of
// kilobytes. A server that sends more is not answering our question.
inline constexpr std::size_t kMaxResponseBytes = 8 * 1024 * 1024;
// The 16 kHz WAV of ten minutes is under 20 MB.
inline constexpr std::size_t kMaxUploadWavBytes = 32 * 1024 * 1024;

using Deadline = std::chrono::steady_clock::time_point;

// One request on its own connection to 127.0.0.1:{port}: head and body are
// sent unchanged, the answer is read until the server closes the connection.
// `read_timeout` bounds each single read; `deadline`, when given, the whole
// exchange, so a server that trickles a byte now and then cannot hold the
// caller past it. Responses over kMaxResponseBytes are refused.
std::expected<std::string, std::string> send_whisper_server_request(std::uint16_t port, std::string_view head,
                                                                    std::optional<std::string_view> body,
                                                                    std::chrono::milliseconds read_timeout,
                                                                    std::optional<Deadline> deadline = std::nullopt);

// The body of a 200 answer, trimmed; anything else is an error that carries
// the status line and the body.
std::expected<std::string, std::string> parse_http_text_response(std::string_view response);

// "quillet-{pid}": the same for every request of one run.
std::string multipart_boundary();
void push_multipart_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value);

std::string health_request_head(const WhisperEndpoint& endpoint);
// GET {request path}/health; success means the server has its model loaded.
bool whisper_server_is_healthy(const WhisperEndpoint& endpoint);

// Uploads the WAV file to the server's inference endpoint and returns the
// transcript. Runs without the server lock. Nothing is sent unless the
// listener on the port is the endpoint's own server process.
std::expected<std::string, std::string> request_server_transcription(
    const WhisperEndpoint& endpoint, const std::filesystem::path& wav_path, std::string_view language,
    std::string_view prompt, std::chrono::milliseconds read_timeout = kInferenceReadTimeout,
    std::optional<Deadline> deadline = std::nullopt);

}  // namespace dorvel
