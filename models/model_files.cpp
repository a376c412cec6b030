#include "models/model_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/dispatcher.hpp"
#include "core/system.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

// Follows symbolic links, so a dangling link counts as missing. A stat failure of another kind,
// such as a denied directory, gives nullopt too; errno still holds the reason for a caller that
// reads it at once.
std::optional<struct stat> metadata(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

Json to_json(const ModelStatus& status) {
  Json out;
  out["key"] = status.key;
  out["label"] = status.label;
  out["fileName"] = status.file_name;
  out["expectedSizeBytes"] = status.expected_size_bytes;
  out["exists"] = status.exists;
  out["sizeBytes"] = status.size_bytes;
  out["checksum"] = optional_json(status.checksum);
  out["checksumVerified"] = status.checksum_verified;
  out["checksumValid"] = status.checksum_valid;
  out["path"] = optional_json(status.path);
  out["source"] = optional_json(status.source);
  return out;
}

std::filesystem::path project_root(const AppHandle& app) { return app.project_root(); }

std::filesystem::path whisper_cpp_dir(const AppHandle& app) {
  // An empty root must not turn into a path relative to whatever folder the
  // application was started in.
  if (project_root(app).empty()) return {};
  return project_root(app) / "external" / "whisper.cpp";
}

std::expected<std::filesystem::path, std::string> app_model_path(const AppHandle& app, std::string_view file_name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to resolve app model directory: {}", dir.error()));
  return *dir / "models" / file_name;
}

std::optional<std::filesystem::path> dev_model_path(const AppHandle& app, std::string_view file_name) {
  auto whisper_dir = whisper_cpp_dir(app);
  if (whisper_dir.empty()) return std::nullopt;
  return whisper_dir / "models" / file_name;
}

std::expected<std::filesystem::path, std::string> model_path(const AppHandle& app, const ModelCatalogue& catalogue,
                                                             const std::filesystem::path& whisper_dir,
                                                             std::string_view key) {
  DORVEL_TRY_LET(auto spec, catalogue.spec(key));
  DORVEL_TRY_LET(auto app_path, app_model_path(app, spec.file_name));
  if (metadata(app_path) || whisper_dir.empty()) return app_path;
  return whisper_dir / "models" / spec.file_name;
}

// Describes a file that is expected to exist; a missing one is an error here, unlike in
// model_status. Nothing is hashed: checksum stays null and checksum_verified stays false.
std::expected<ModelStatus, std::string> model_status_for_path(const ModelSpec& spec, const std::filesystem::path& path,
                                                              std::string_view source) {
  auto info = metadata(path);
  if (!info) return std::unexpected(fmt::format("Failed to inspect model {}: {}", path.string(), os_error_text(errno)));
  ModelStatus status;
  status.key = spec.key;
  status.label = spec.label;
  status.file_name = spec.file_name;
  status.expected_size_bytes = spec.expected_size;
  status.exists = true;
  status.size_bytes = static_cast<std::uint64_t>(info->st_size);
  status.checksum_valid = true;
  status.path = path.string();
  status.source = std::string(source);
  return status;
}

std::expected<ModelStatus, std::string> model_status(const AppHandle& app, const ModelSpec& spec) {
  DORVEL_TRY_LET(auto app_path, app_model_path(app, spec.file_name));
  if (metadata(app_path)) return model_status_for_path(spec, app_path, "app-data");
  auto dev_path = dev_model_path(app, spec.file_name);
  if (dev_path && metadata(*dev_path)) return model_status_for_path(spec, *dev_path, "dev-external");
  ModelStatus status;
  status.key = spec.key;
  status.label = spec.label;
  status.file_name = spec.file_name;
  status.expected_size_bytes = spec.expected_size;
  return status;
}

std::expected<std::vector<ModelStatus>, std::string> model_statuses(const AppHandle& app, const ModelCatalogue& catalogue) {
  std::vector<ModelStatus> statuses;
  for (const auto& spec : catalogue.entries()) {
    DORVEL_TRY_LET(auto status, model_status(app, spec));
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Failed to open {} for checksum: {}", path.string(), os_error_text(errno)));
  // Owns the descriptor from here on, so the early error returns below close it as well.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Models are read sequentially once; tell the kernel so it reads ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(fmt::format("Failed to read {} for checksum: {}", path.string(), "SHA-256 is unavailable"));
  }
  // The file is hashed in blocks of 4 MiB, so memory use stays the same however large the model
  // is.
  constexpr std::size_t kBufferSize = 4 * 1024 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]());
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kBufferSize);
    if (got < 0) {
      // A signal interrupted the read before any data arrived; trying again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Failed to read {} for checksum: {}", path.string(), os_error_text(errno)));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // SHA-256 yields 32 bytes, so the text is 64 characters long.
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xAF gives 10 and then 15, which are written as "af".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

void register_model_catalogue_commands(Dispatcher& dispatcher, ModelCatalogue catalogue) {
  dispatcher.add("model_statuses", CommandMode::Sync,
                 [catalogue = std::move(catalogue)](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   DORVEL_TRY_LET(auto statuses, model_statuses(app, catalogue));
                   Json list = Json::array();
                   for (const auto& status : statuses) list.push_back(to_json(status));
                   return list;
                 });
}

}  // namespace dorvel
