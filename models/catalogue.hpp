#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// The models a run may install and load, in the order of model_statuses
// results: the compiled-in catalogue, unless the composition root read a
// development catalogue at start (catalogue_override.hpp). A value: copies
// share the entries, whose texts stay valid as long as any copy does.
class ModelCatalogue {
 public:
  // The compiled-in catalogue.
  ModelCatalogue();
  // Entries (the compiled-in keys, in their order) whose texts live in `owner`.
  ModelCatalogue(std::shared_ptr<const void> owner, std::span<const ModelSpec> entries);

  std::span<const ModelSpec> entries() const { return entries_; }
  // Exact, case-sensitive lookup; "Unsupported model key: {key}" otherwise.
  std::expected<ModelSpec, std::string> spec(std::string_view key) const;

 private:
  std::shared_ptr<const void> owner_;
  std::span<const ModelSpec> entries_;
};

// The same lookup in a catalogue given as its entries (installers and tests).
std::expected<ModelSpec, std::string> model_spec_in(std::span<const ModelSpec> catalogue, std::string_view key);

}  // namespace dorvel
