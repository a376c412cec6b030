#include "models/catalogue_override.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "models/catalogue.hpp"

namespace dorvel {

namespace {

constexpr std::size_t kMaxCatalogueBytes = 64 * 1024;

// Opened without following a link and without waiting (a FIFO or a device
// named here is refused, not read), and checked on the file actually opened.
std::expected<std::string, std::string> read_own_file(const std::filesystem::path& file) {
  BoundedReadOptions options;
  options.follow_links = false;
  options.check = [](const struct stat& info) -> std::expected<void, std::string> {
    if (info.st_uid != ::geteuid()) return std::unexpected(std::string("the file belongs to another user"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(std::string("other users may write the file"));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxCatalogueBytes) {
      return std::unexpected(fmt::format("the file is larger than {} bytes", kMaxCatalogueBytes));
    }
    return {};
  };
  auto bytes = read_bounded_regular_file(file, kMaxCatalogueBytes, options);
  // A file that grew past the limit while it was read.
  if (!bytes && bytes.error().starts_with("larger than ")) return std::unexpected("the file is " + bytes.error());
  return bytes;
}

// Allows no slash and no leading dot, so the name cannot point into another directory:
// "small-v2.bin" passes, while "../small.bin" and ".bin" do not.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.' || !name.ends_with(".bin")) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool sha256_text(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// HTTPS anywhere; plain HTTP only to this machine's loopback interface, where
// a test serves its files.
bool acceptable_url(std::string_view url) {
  if (url.size() > 2048) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  if (url.starts_with("https://") && url.size() > 8) return true;
  return is_loopback_http_url(url);
}

// The replaced entries and their texts, kept by every copy of the
// catalogue; a deque never moves what it already holds. The entries not
// replaced point into the base's texts.
struct Replacement {
  ModelCatalogue base;
  std::deque<std::string> texts;
  std::vector<ModelSpec> entries;
  // The pointer may lead into the string object itself when the text is short, so the object must
  // stay where it is.
  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};

// A missing optional field succeeds as an empty string, which makes it the same as a field given
// empty.
std::expected<std::string, std::string> text_field(const Json& entry, const char* name, bool required) {
  if (!entry.contains(name)) {
    if (required) return std::unexpected(fmt::format("an entry has no \"{}\"", name));
    return std::string();
  }
  if (!entry[name].is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", name));
  return entry[name].get<std::string>();
}

std::expected<void, std::string> apply(const Json& document, std::span<const ModelSpec> current, Replacement& out) {
  if (!document.is_object() || !document.contains("models") || !document["models"].is_array()) {
    return std::unexpected(std::string("expected an object with a \"models\" list"));
  }
  out.entries.assign(current.begin(), current.end());
  for (const Json& entry : document["models"]) {
    if (!entry.is_object()) return std::unexpected(std::string("every entry of \"models\" must be an object"));
    DORVEL_TRY_LET(auto key, text_field(entry, "key", true));
    ModelSpec* spec = nullptr;
    for (auto& candidate : out.entries) {
      if (key == candidate.key) spec = &candidate;
    }
    if (spec == nullptr) return std::unexpected(fmt::format("Unsupported model key: {}", printable_excerpt(key)));
    DORVEL_TRY_LET(auto file_name, text_field(entry, "fileName", true));
    DORVEL_TRY_LET(auto url, text_field(entry, "url", true));
    DORVEL_TRY_LET(auto sha256, text_field(entry, "sha256", true));
    DORVEL_TRY_LET(auto label, text_field(entry, "label", false));
    if (!plain_file_name(file_name)) return std::unexpected(fmt::format("\"{}\" is not a plain .bin file name", file_name));
    if (!acceptable_url(url)) return std::unexpected(fmt::format("\"{}\" is neither HTTPS nor a loopback address", url));
    if (!sha256_text(sha256)) return std::unexpected(std::string("\"sha256\" must be 64 lower-case hexadecimal digits"));
    if (!entry.contains("size") || !entry["size"].is_number_unsigned() || entry["size"].get<std::uint64_t>() == 0) {
      return std::unexpected(std::string("\"size\" must be a positive whole number"));
    }
    spec->file_name = out.keep(file_name);
    spec->url = out.keep(url);
    spec->sha256 = out.keep(sha256);
    spec->expected_size = entry["size"].get<std::uint64_t>();
    if (!label.empty()) spec->label = out.keep(label);
  }
  return {};
}

}  // namespace

bool is_loopback_http_url(std::string_view url) {
  for (std::string_view loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"}) {
    if (url.starts_with(loopback)) return true;
  }
  return false;
}

std::expected<ModelCatalogue, std::string> load_model_catalogue_override(const std::filesystem::path& file,
                                                                        ModelCatalogue base) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("Failed to read the model catalogue {}: {}", file.string(), why));
  };
  auto bytes = read_own_file(file);
  if (!bytes) return fail(bytes.error());
  Json document = Json::parse(*bytes, nullptr, false);
  if (document.is_discarded()) return fail("not valid JSON");
  auto replacement = std::make_shared<Replacement>();
  replacement->base = std::move(base);
  if (auto applied = apply(document, replacement->base.entries(), *replacement); !applied) return fail(applied.error());
  std::span<const ModelSpec> entries = replacement->entries;
  return ModelCatalogue(std::move(replacement), entries);
}

std::expected<ModelCatalogue, std::string> model_catalogue_for_options(std::span<const std::string_view> args) {
  ModelCatalogue catalogue;
  for (auto arg : args) {
    if (!arg.starts_with(kModelCatalogueFlag)) continue;
    DORVEL_TRY_LET(auto next, load_model_catalogue_override(std::string(arg.substr(kModelCatalogueFlag.size())),
                                                            std::move(catalogue)));
    catalogue = std::move(next);
  }
  return catalogue;
}

}  // namespace dorvel
