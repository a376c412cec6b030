#include "models/catalogue.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dorvel {

namespace {
// Joins adjacent string literals, so the argument must itself be a literal.
#define DORVEL_MODEL_URL(file) "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" file

constexpr std::array<ModelSpec, 4> kCatalogue = {{
    {"max", "Whisper Large v3 Q5", "ggml-large-v3-q5_0.bin",
     "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1", DORVEL_MODEL_URL("ggml-large-v3-q5_0.bin"),
     1081140203},
    {"quality", "Whisper Large v3 Turbo", "ggml-large-v3-turbo-q5_0.bin",
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
     DORVEL_MODEL_URL("ggml-large-v3-turbo-q5_0.bin"), 574041195},
    {"medium", "Whisper Medium Q5", "ggml-medium-q5_0.bin",
     "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f", DORVEL_MODEL_URL("ggml-medium-q5_0.bin"),
     539212467},
    {"fast", "Whisper Small", "ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
     DORVEL_MODEL_URL("ggml-small.bin"), 487601967},
}};
#undef DORVEL_MODEL_URL

}  // namespace

ModelCatalogue::ModelCatalogue() : entries_(kCatalogue) {}

ModelCatalogue::ModelCatalogue(std::shared_ptr<const void> owner, std::span<const ModelSpec> entries)
    : owner_(std::move(owner)), entries_(entries) {}

std::expected<ModelSpec, std::string> ModelCatalogue::spec(std::string_view key) const {
  return model_spec_in(entries_, key);
}

std::expected<ModelSpec, std::string> model_spec_in(std::span<const ModelSpec> catalogue, std::string_view key) {
  for (const auto& spec : catalogue) {
    if (key == spec.key) return spec;
  }
  return std::unexpected(fmt::format("Unsupported model key: {}", printable_excerpt(key)));
}

}  // namespace dorvel
