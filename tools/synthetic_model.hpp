#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvel::tools {

// A Whisper model in whisper.cpp's ggml format with made-up weights. The
// real programs load and run it like any other model, so tests and
// benchmarks exercise the real load, health and inference paths without the
// real (large, non-downloadable here) weights.
struct SyntheticModelOptions {
  int n_state = 64;  // audio and text state; the real "tiny" is 384
  int n_head = 1;    // the real "tiny" has 6
  int n_layer = 1;   // encoder and decoder layers each; "tiny" has 4
  // Set: a deterministic model that answers exactly this text (one token)
  // for any audio. Unset: random weights, whose output is noise.
  std::optional<std::string> answer_text;
  std::uint32_t seed = 1;
};

std::expected<void, std::string> write_synthetic_model(const std::filesystem::path& path,
                                                       const SyntheticModelOptions& options);

}  // namespace dorvel::tools
