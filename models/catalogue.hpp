#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace dorvel {

struct ModelSpec {
  const char* key;
  const char* label;
  const char* file_name;
  const char* sha256;
  const char* url;
  std::uint64_t expected_size;
};

// The compiled-in catalogue, in the order of model_statuses results.
std::span<const ModelSpec> model_catalogue();

// Exact, case-sensitive lookup; "Unsupported model key: {key}" otherwise.
std::expected<ModelSpec, std::string> model_spec(std::string_view key);
// The same lookup in a catalogue given as a value (installers and tests).
std::expected<ModelSpec, std::string> model_spec_in(std::span<const ModelSpec> catalogue, std::string_view key);

}  // namespace dorvel
