#include "engine/model_file.hpp"

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace dorvel::engine {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

// The tensor types whisper.cpp models are published in, with the elements
// and bytes of one block (ggml's own table for these types).
struct TensorType {
  std::int32_t id;
  std::uint32_t block_elements;
  std::uint32_t block_bytes;
};
constexpr std::array<TensorType, 8> kTensorTypes{{
    {0, 1, 4},     // f32
    {1, 1, 2},     // f16
    {2, 32, 18},   // q4_0
    {3, 32, 20},   // q4_1
    {6, 32, 22},   // q5_0
    {7, 32, 24},   // q5_1
    {8, 32, 34},   // q8_0
    {30, 1, 2},    // bf16
}};

std::optional<TensorType> tensor_type(std::int32_t id) {
  for (const auto& type : kTensorTypes) {
    if (type.id == id) return type;
  }
  return std::nullopt;
}

class Cursor {
 public:
  Cursor(std::uint64_t size, const ReadAt& read_at) : size_(size), read_at_(read_at) {}

  template <typename T>
  std::optional<T> get() {
    T value{};
    std::array<std::byte, sizeof(T)> raw{};
    if (size_ - at_ < sizeof(T) || !read_at_(at_, raw)) return std::nullopt;
    std::memcpy(&value, raw.data(), sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::optional<std::string> text(std::uint32_t length) {
    if (size_ - at_ < length) return std::nullopt;
    std::string out(length, '\0');
    if (length > 0 && !read_at_(at_, std::as_writable_bytes(std::span(out.data(), out.size())))) return std::nullopt;
    at_ += length;
    return out;
  }
  bool skip(std::uint64_t bytes) {
    if (size_ - at_ < bytes) return false;
    at_ += bytes;
    return true;
  }
  bool at_end() const { return at_ == size_; }
  std::uint64_t offset() const { return at_; }

 private:
  std::uint64_t size_;
  const ReadAt& read_at_;
  std::uint64_t at_ = 0;
};

std::unexpected<std::string> damaged(std::string_view why) {
  return std::unexpected(fmt::format("it is not a whisper.cpp model or it is damaged: {}", why));
}

bool within(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

}  // namespace

std::expected<ModelFileFacts, std::string> check_model_file(std::uint64_t file_size, const ReadAt& read_at) {
  Cursor in(file_size, read_at);
  auto magic = in.get<std::uint32_t>();
  if (!magic) return damaged("the file is too short to hold a model");
  if (*magic != kGgmlMagic) return damaged("it does not begin with the ggml signature");

  std::array<std::int32_t, 11> header{};
  for (auto& field : header) {
    auto value = in.get<std::int32_t>();
    if (!value) return damaged("the file ends inside its header");
    field = *value;
  }
  const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
              n_text_layer, n_mels, ftype] = header;
  if (!within(n_vocab, 256, 1 << 20) || !within(n_audio_ctx, 1, 1 << 16) || !within(n_audio_state, 1, 1 << 16) ||
      !within(n_audio_head, 1, 1024) || !within(n_audio_layer, 1, 256) || !within(n_text_ctx, 1, 1 << 16) ||
      n_text_state != n_audio_state || !within(n_text_head, 1, 1024) || !within(n_text_layer, 1, 256) ||
      (n_mels != 80 && n_mels != 128) || ftype < 0 || (n_audio_state % n_audio_head) != 0 ||
      (n_text_state % n_text_head) != 0) {
    return damaged("its dimensions are not those of a Whisper model");
  }

  auto filter_mels = in.get<std::int32_t>();
  auto filter_bins = in.get<std::int32_t>();
  if (!filter_mels || !filter_bins) return damaged("the file ends inside its mel filters");
  if (!within(*filter_mels, 1, 256) || !within(*filter_bins, 1, 4096)) return damaged("its mel filters have impossible dimensions");
  if (!in.skip(std::uint64_t(*filter_mels) * std::uint64_t(*filter_bins) * sizeof(float))) {
    return damaged("the file ends inside its mel filters");
  }

  auto tokens = in.get<std::int32_t>();
  if (!tokens || !within(*tokens, 1, n_vocab)) return damaged("its vocabulary size does not fit the model");
  bool has_space = false;
  for (std::int32_t i = 0; i < *tokens; ++i) {
    auto length = in.get<std::uint32_t>();
    // No BPE token is longer than this; a longer one is a damaged length.
    if (!length || *length > 1024) return damaged(fmt::format("vocabulary entry {} is damaged", i));
    if (*length == 1) {
      auto token = in.text(1);
      if (!token) return damaged("the file ends inside its vocabulary");
      has_space = has_space || *token == " ";
    } else if (!in.skip(*length)) {
      return damaged("the file ends inside its vocabulary");
    }
  }
  // The decoder looks the space token up and stops without it.
  if (!has_space) return damaged("its vocabulary has no space token");

  ModelFileFacts facts;
  facts.n_vocab = n_vocab;
  facts.n_audio_layer = n_audio_layer;
  facts.n_text_ctx = n_text_ctx;
  facts.n_mels = n_mels;
  facts.multilingual = n_vocab >= 51865;

  while (!in.at_end()) {
    auto n_dims = in.get<std::int32_t>();
    auto name_length = in.get<std::int32_t>();
    auto type_id = in.get<std::int32_t>();
    if (!n_dims || !name_length || !type_id) return damaged(fmt::format("the file ends inside tensor {}", facts.tensors));
    if (!within(*n_dims, 1, 4)) return damaged(fmt::format("tensor {} has {} dimensions", facts.tensors, *n_dims));
    if (!within(*name_length, 1, 256)) return damaged(fmt::format("tensor {} has a name of {} bytes", facts.tensors, *name_length));
    auto type = tensor_type(*type_id);
    if (!type) return damaged(fmt::format("tensor {} has the unknown type {}", facts.tensors, *type_id));
    unsigned __int128 elements = 1;
    std::int32_t innermost = 0;
    for (std::int32_t d = 0; d < *n_dims; ++d) {
      auto extent = in.get<std::int32_t>();
      if (!extent) return damaged(fmt::format("the file ends inside tensor {}", facts.tensors));
      if (!within(*extent, 1, 1 << 24)) return damaged(fmt::format("tensor {} has an extent of {}", facts.tensors, *extent));
      if (d == 0) innermost = *extent;
      elements *= static_cast<unsigned __int128>(*extent);
    }
    auto name = in.text(static_cast<std::uint32_t>(*name_length));
    if (!name) return damaged(fmt::format("the file ends inside tensor {}", facts.tensors));
    if (innermost % static_cast<std::int32_t>(type->block_elements) != 0) {
      return damaged(fmt::format("tensor {} does not fill whole blocks of its type", *name));
    }
    const unsigned __int128 bytes = elements / type->block_elements * type->block_bytes;
    if (bytes > file_size - in.offset()) return damaged(fmt::format("the file ends inside the data of tensor {}", *name));
    in.skip(static_cast<std::uint64_t>(bytes));
    if (++facts.tensors > 100000) return damaged("it has more tensors than any Whisper model");
  }
  if (facts.tensors == 0) return damaged("it holds no tensors");
  return facts;
}

}  // namespace dorvel::engine
