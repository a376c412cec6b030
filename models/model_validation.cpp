#include <fmt/format.h>

#include "core/try.hpp"
#include "models/model_install.hpp"

namespace dorvel {

std::expected<void, std::string> validate_downloaded_model(const ModelSpec& spec, const std::filesystem::path& file) {
  DORVEL_TRY_LET(auto actual, sha256_file(file));
  if (actual == spec.sha256) return {};
  // The message reports a fresh reading of the file, or "unavailable" when it
  // can no longer be read.
  auto again = sha256_file(file);
  std::string shown = again ? *again : std::string("unavailable");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return std::unexpected(
      fmt::format("Checksum validation failed for {}. Expected {}, got {}.", spec.label, spec.sha256, shown));
}

}  // namespace dorvel
