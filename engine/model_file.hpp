#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace dorvel::engine {

// What the structure check learnt of a model file.
struct ModelFileFacts {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_mels = 0;
  std::uint32_t tensors = 0;
  bool multilingual = false;
};

// Reads `size` bytes at `offset` into `into`; false when the file has fewer.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::byte> into)>;

// Walks a ggml Whisper model file the way whisper.cpp's loader will, before
// the loader sees it: the header's dimensions, the mel filters, the
// vocabulary and every tensor's header, with the tensor's data skipped by its
// size. whisper.cpp trusts these numbers (a tensor with more than four
// dimensions writes past a fixed array, a huge name length allocates without
// bound, a short file reads zeros), so a file that is damaged, truncated or
// crafted is refused here with a sentence that says what is wrong with it.
std::expected<ModelFileFacts, std::string> check_model_file(std::uint64_t file_size, const ReadAt& read_at);

}  // namespace dorvel::engine
