/*
 * Builds a complete ggml model file for whisper.cpp from a handful of options: header, mel
 * filterbank, vocabulary, then the encoder and decoder tensors, in one forward pass.
 * write_synthetic_model checks the options and then uses one ModelWriter and one Weights object
 * throughout. The writer remembers a failure, so errors are checked once at the end. The weights
 * come from one random stream, so the order of the calls decides their values. The leading
 * sections are read by position, so their order and integer widths must stay as they are.
 */
#include "tools/synthetic_model.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace dorvel::tools {

namespace {

// The multilingual layout: 50257 text tokens in the file, then end-of-text
// (50257), start-of-transcript and the language, task and timestamp tokens
// that whisper.cpp adds itself up to this count.
constexpr int kVocabSize = 51865;
constexpr int kTextTokens = 50257;
constexpr int kEndOfText = 50257;
constexpr int kAnswerToken = 256;  // right after the 256 single-byte tokens
constexpr int kAudioContext = 1500;
constexpr int kTextContext = 448;
constexpr int kMels = 80;
constexpr int kFftBins = 201;  // a 400-point FFT at 16 kHz
constexpr int kFtypeF16 = 1;
// With an answer text the logits are 20 for end-of-text, 15 for the answer and 0 elsewhere. While
// end-of-text is barred, softmax gives the answer about 1 / (1 + 51863 * e^-15) = 0.98; at the
// next step end-of-text gets about 1 / (1 + e^-5) = 0.99.
constexpr float kEndOfTextLogit = 20.0f;
constexpr float kAnswerLogit = 15.0f;

enum class TensorType : std::int32_t { F32 = 0, F16 = 1 };

// Works on the bit pattern: without the sign bit, floats compare as integers in the order of their
// magnitudes. The special ranges return first, so the last step sees only values that fit a normal
// half.
std::uint16_t to_half(float value) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) return sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0u);
  // 65520 is halfway between the largest half, 65504, and 65536; the tie goes to the even side,
  // which is already infinity.
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;  // too large: infinity
  if (magnitude < 0x38800000u) {                        // subnormal half or zero
    // A subnormal half counts units of 2^-24, so scaling gives the mantissa directly. Rounding up
    // to 1024 yields 0x400, the smallest normal half, so that carry needs no extra case.
    float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // 2^24
    return sign | static_cast<std::uint16_t>(std::nearbyint(scaled));
  }
  // Normal: re-bias the exponent and round the mantissa to nearest even.
  std::uint32_t rounded = magnitude + 0x0FFFu + ((magnitude >> 13) & 1u);
  // 0x38000000 is the difference of the exponent biases, 127 - 15 = 112, in float position. For
  // 1.0f, 0x3F800000 becomes 0x07800000 and, shifted by 13, 0x3C00. A mantissa that overflows
  // while rounding carries into the exponent.
  return sign | static_cast<std::uint16_t>((rounded - 0x38000000u) >> 13);
}

// The Slaney-style mel filterbank (area-normalised triangles on the Slaney
// mel scale) that Whisper's front end was trained with.
std::vector<float> mel_filters() {
  constexpr double kSampleRate = 16000.0;
  constexpr double kLinearStep = 200.0 / 3.0;
  constexpr double kLogStartHz = 1000.0;
  constexpr double kLogStartMel = kLogStartHz / kLinearStep;
  // The scale is linear up to 1000 Hz, which is mel 1000 / (200 / 3) = 15; above that, 27 mels
  // multiply the frequency by 6.4.
  const double log_step = std::log(6.4) / 27.0;
  auto hz_to_mel = [&](double hz) {
    return hz < kLogStartHz ? hz / kLinearStep : kLogStartMel + std::log(hz / kLogStartHz) / log_step;
  };
  auto mel_to_hz = [&](double mel) {
    return mel < kLogStartMel ? mel * kLinearStep : kLogStartHz * std::exp(log_step * (mel - kLogStartMel));
  };
  // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, so 80 overlapping filters
  // need 82 edges, evenly spaced in mels from 0 to 8000 Hz.
  std::vector<double> edges(kMels + 2);
  const double top = hz_to_mel(kSampleRate / 2.0);
  for (int i = 0; i < kMels + 2; ++i) edges[i] = mel_to_hz(top * i / (kMels + 1));

  std::vector<float> filters(static_cast<std::size_t>(kMels) * kFftBins, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    // A triangle of this height has area 1 whatever its width, so the wider filters are lower.
    const double norm = 2.0 / (edges[m + 2] - edges[m]);
    for (int k = 0; k < kFftBins; ++k) {
      const double hz = k * (kSampleRate / 2.0) / (kFftBins - 1);
      const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      const double weight = std::max(0.0, std::min(rising, falling));
      filters[static_cast<std::size_t>(m) * kFftBins + k] = static_cast<float>(weight * norm);
    }
  }
  return filters;
}

// Writes to a file it does not own. A failed write clears ok_ for good and later writes do
// nothing, so callers may chain calls and ask ok() once. Integers and floats go out in the
// machine's byte order.
class ModelWriter {
 public:
  explicit ModelWriter(std::FILE* file) : file_(file) {}
  bool ok() const { return ok_; }

  template <class T>
  void put(T value) {
    write(&value, sizeof value);
  }
  void write(const void* data, std::size_t size) {
    if (ok_ && std::fwrite(data, 1, size, file_) != size) ok_ = false;
  }

  // One record: dimension count, name length, type, dimensions, name, data. The caller must pass
  // as many values as the product of the shape. The first dimension is the one that runs fastest
  // in memory.
  void tensor(std::string_view name, std::initializer_list<int> shape, TensorType type, std::span<const float> values) {
    put<std::int32_t>(static_cast<std::int32_t>(shape.size()));
    put<std::int32_t>(static_cast<std::int32_t>(name.size()));
    put<std::int32_t>(static_cast<std::int32_t>(type));
    for (int dim : shape) put<std::int32_t>(dim);
    write(name.data(), name.size());
    if (type == TensorType::F32) {
      write(values.data(), values.size_bytes());
    } else {
      std::vector<std::uint16_t> halves(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) halves[i] = to_half(values[i]);
      write(halves.data(), halves.size() * sizeof(std::uint16_t));
    }
  }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

// Draws from one generator: adding, removing or reordering a random() call changes the random
// tensors after it for the same seed. filled() leaves the generator alone.
class Weights {
 public:
  explicit Weights(std::uint32_t seed) : random_(seed) {}
  // Small values keep every activation finite through the layer norms.
  std::vector<float> random(std::size_t count, float scale = 0.02f) {
    std::uniform_real_distribution<float> spread(-scale, scale);
    std::vector<float> values(count);
    for (auto& value : values) value = spread(random_);
    return values;
  }
  static std::vector<float> filled(std::size_t count, float value) { return std::vector<float>(count, value); }

 private:
  std::mt19937 random_;
};

void write_block(ModelWriter& out, Weights& weights, const std::string& prefix, int n, bool cross_attention) {
  const auto un = static_cast<std::size_t>(n);
  auto layer_norm = [&](const std::string& name) {
    out.tensor(prefix + name + ".weight", {n}, TensorType::F32, Weights::filled(un, 1.0f));
    out.tensor(prefix + name + ".bias", {n}, TensorType::F32, Weights::filled(un, 0.0f));
  };
  auto attention = [&](const std::string& name) {
    for (const char* part : {"query", "key", "value", "out"}) {
      out.tensor(prefix + name + "." + part + ".weight", {n, n}, TensorType::F16, weights.random(un * un));
      if (std::string_view(part) != "key") {
        out.tensor(prefix + name + "." + part + ".bias", {n}, TensorType::F32, weights.random(un));
      }
    }
  };
  layer_norm("mlp_ln");
  out.tensor(prefix + "mlp.0.weight", {n, 4 * n}, TensorType::F16, weights.random(un * 4 * un));
  out.tensor(prefix + "mlp.0.bias", {4 * n}, TensorType::F32, weights.random(4 * un));
  out.tensor(prefix + "mlp.2.weight", {4 * n, n}, TensorType::F16, weights.random(un * 4 * un));
  out.tensor(prefix + "mlp.2.bias", {n}, TensorType::F32, weights.random(un));
  layer_norm("attn_ln");
  attention("attn");
  if (cross_attention) {
    layer_norm("cross_attn_ln");
    attention("cross_attn");
  }
}

}  // namespace

std::expected<void, std::string> write_synthetic_model(const std::filesystem::path& path,
                                                       const SyntheticModelOptions& options) {
  const int n = options.n_state;
  // The options are checked before fopen, because "wb" empties an existing file. The heads share
  // the state evenly, hence the divisibility: 384 / 6 = 64 components each.
  if (n <= 0 || options.n_head <= 0 || n % options.n_head != 0) {
    return std::unexpected(fmt::format("The state size ({}) must be a positive multiple of the head count ({})", n,
                                       options.n_head));
  }
  if (options.n_layer <= 0) return std::unexpected("The model needs at least one layer");
  if (options.answer_text && options.answer_text->empty()) return std::unexpected("The answer text must not be empty");

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return std::unexpected(fmt::format("Failed to create {}: {}", path.string(), std::strerror(errno)));
  ModelWriter out(file.get());
  Weights weights(options.seed);
  const auto un = static_cast<std::size_t>(n);

  out.put<std::uint32_t>(0x67676d6c);  // "ggml"
  for (int value : {kVocabSize, kAudioContext, n, options.n_head, options.n_layer, kTextContext, n, options.n_head,
                    options.n_layer, kMels, kFtypeF16}) {
    out.put<std::int32_t>(value);
  }

  out.put<std::int32_t>(kMels);
  out.put<std::int32_t>(kFftBins);
  auto filters = mel_filters();
  out.write(filters.data(), filters.size() * sizeof(float));

  // Single bytes first, so that any text (a prompt included) can be
  // tokenised; byte 0x20 is the " " token the decoder looks up.
  out.put<std::int32_t>(kTextTokens);
  for (int id = 0; id < kTextTokens; ++id) {
    std::string token;
    if (id < 256) {
      token.assign(1, static_cast<char>(id));
    } else if (id == kAnswerToken && options.answer_text) {
      token = *options.answer_text;
    } else {
      token = fmt::format("tok{}", id);
    }
    out.put<std::uint32_t>(static_cast<std::uint32_t>(token.size()));
    out.write(token.data(), token.size());
  }

  out.tensor("encoder.positional_embedding", {n, kAudioContext}, TensorType::F32, weights.random(un * kAudioContext));
  out.tensor("encoder.conv1.weight", {3, kMels, n}, TensorType::F16, weights.random(3 * kMels * un));
  out.tensor("encoder.conv1.bias", {1, n}, TensorType::F32, weights.random(un));
  out.tensor("encoder.conv2.weight", {3, n, n}, TensorType::F16, weights.random(3 * un * un));
  out.tensor("encoder.conv2.bias", {1, n}, TensorType::F32, weights.random(un));
  out.tensor("encoder.ln_post.weight", {n}, TensorType::F32, Weights::filled(un, 1.0f));
  out.tensor("encoder.ln_post.bias", {n}, TensorType::F32, Weights::filled(un, 0.0f));
  for (int layer = 0; layer < options.n_layer; ++layer) {
    write_block(out, weights, fmt::format("encoder.blocks.{}.", layer), n, false);
  }

  out.tensor("decoder.positional_embedding", {n, kTextContext}, TensorType::F32, weights.random(un * kTextContext));
  std::vector<float> token_embedding;
  std::vector<float> final_norm_weight;
  std::vector<float> final_norm_bias;
  if (options.answer_text) {
    // The final layer norm outputs the first unit vector whatever its input,
    // so every step's logits are the embeddings' first column: end-of-text
    // scores highest, but whisper.cpp forbids it as the first token, so the
    // answer comes first and end-of-text right after it.
    token_embedding.assign(un * kVocabSize, 0.0f);
    // Each token owns a row of n values, so token * n is the index of its first component.
    token_embedding[static_cast<std::size_t>(kEndOfText) * un] = kEndOfTextLogit;
    token_embedding[static_cast<std::size_t>(kAnswerToken) * un] = kAnswerLogit;
    final_norm_weight.assign(un, 0.0f);
    final_norm_bias.assign(un, 0.0f);
    final_norm_bias[0] = 1.0f;
  } else {
    // This branch draws from the generator and the other does not, so the decoder blocks differ
    // between the two for the same seed.
    token_embedding = weights.random(un * kVocabSize);
    final_norm_weight.assign(un, 1.0f);
    final_norm_bias.assign(un, 0.0f);
  }
  out.tensor("decoder.token_embedding.weight", {n, kVocabSize}, TensorType::F16, token_embedding);
  out.tensor("decoder.ln.weight", {n}, TensorType::F32, final_norm_weight);
  out.tensor("decoder.ln.bias", {n}, TensorType::F32, final_norm_bias);
  for (int layer = 0; layer < options.n_layer; ++layer) {
    write_block(out, weights, fmt::format("decoder.blocks.{}.", layer), n, true);
  }

  // fwrite may only have filled the buffer; the flush brings out errors such as a full disk.
  if (!out.ok() || std::fflush(file.get()) != 0) {
    return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), std::strerror(errno)));
  }
  // release() takes the file from the unique_ptr, so it is closed once and the result of fclose is
  // seen; the deleter would drop it.
  if (std::fclose(file.release()) != 0) {
    return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace dorvel::tools
