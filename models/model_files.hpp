#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "models/catalogue.hpp"

namespace dorvel {

struct ModelStatus {
  std::string key;
  std::string label;
  std::string file_name;
  std::uint64_t expected_size_bytes = 0;
  bool exists = false;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> checksum;
  bool checksum_verified = false;
  bool checksum_valid = false;
  std::optional<std::string> path;
  std::optional<std::string> source;  // "app-data" or "dev-external"
};
Json to_json(const ModelStatus& status);

// The development checkout's external/whisper.cpp directory; empty in a
// release build, which knows no checkout.
std::filesystem::path whisper_cpp_dir(const AppHandle& app);
std::filesystem::path project_root(const AppHandle& app);

std::expected<std::filesystem::path, std::string> app_model_path(const AppHandle& app, std::string_view file_name);
// The development location; none in a release build.
std::optional<std::filesystem::path> dev_model_path(const AppHandle& app, std::string_view file_name);
// The model file to use for a key of `catalogue`: the app-data copy when it
// exists, else the path in the whisper.cpp directory's models folder,
// existing or not. Without a whisper.cpp directory (a release build) the
// app-data path is the answer either way.
std::expected<std::filesystem::path, std::string> model_path(const AppHandle& app, const ModelCatalogue& catalogue,
                                                             const std::filesystem::path& whisper_dir,
                                                             std::string_view key);

std::expected<ModelStatus, std::string> model_status(const AppHandle& app, const ModelSpec& spec);
std::expected<ModelStatus, std::string> model_status_for_path(const ModelSpec& spec, const std::filesystem::path& path,
                                                              std::string_view source);
// One status for every entry of `catalogue`, in its order.
std::expected<std::vector<ModelStatus>, std::string> model_statuses(const AppHandle& app, const ModelCatalogue& catalogue);

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

class Dispatcher;
// model_statuses, over `catalogue`.
void register_model_catalogue_commands(Dispatcher& dispatcher, ModelCatalogue catalogue);

}  // namespace dorvel
