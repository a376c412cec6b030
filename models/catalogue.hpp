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

// The catalogue in force, in the order of model_statuses results: the
// compiled-in one unless a development catalogue replaced it at start-up.
std::span<const ModelSpec> model_catalogue();

// Puts `entries` (same keys, same order) in force for the rest of the run;
// they must outlive every later lookup. Only at start-up, before any other
// thread runs (see catalogue_override.hpp).
void replace_model_catalogue(std::span<const ModelSpec> entries);

// Exact, case-sensitive lookup; "Unsupported model key: {key}" otherwise.
std::expected<ModelSpec, std::string> model_spec(std::string_view key);
// The same lookup in a catalogue given as a value (installers and tests).
std::expected<ModelSpec, std::string> model_spec_in(std::span<const ModelSpec> catalogue, std::string_view key);

}  // namespace dorvel
