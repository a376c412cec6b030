#include "storage/replacements_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/private_files.hpp"
#include "core/system.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

namespace fs = std::filesystem;

// The few names tried before giving up: a folder that holds this many
// exports wants tidying, not another.
constexpr int kMaxExportNames = 100;

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" as user-dirs.dirs writes it; a value
// that is not under $HOME or absolute is not used.
std::optional<fs::path> desktop_download_folder(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path dirs = (config != nullptr && config[0] == '/' ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  auto text = read_bounded_regular_file(dirs, 64 * 1024);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

fs::path replacements_export_folder() {
  const char* home_value = std::getenv("HOME");
  const fs::path home = home_value != nullptr && home_value[0] == '/' ? fs::path(home_value) : fs::path("/tmp");
  if (auto folder = desktop_download_folder(home); folder && is_folder(*folder)) return *folder;
  if (is_folder(home / "Downloads")) return home / "Downloads";
  return home;
}

std::expected<fs::path, std::string> write_replacements_file(const fs::path& folder, std::string_view text) {
  for (int n = 1; n <= kMaxExportNames; ++n) {
    const fs::path path =
        folder / (n == 1 ? std::string("dorvel-replacements.txt") : fmt::format("dorvel-replacements-{}.txt", n));
    auto created = create_private_file(path);
    if (!created) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0) continue;  // the name is taken
      return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), created.error()));
    }
    UniqueFd fd(*created);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const std::string cause = os_error_text(errno);
        ::unlink(path.c_str());
        return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), cause));
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return path;
  }
  return std::unexpected(fmt::format("Failed to write the replacements to {}: dorvel-replacements.txt to -{}.txt are all taken",
                                     folder.string(), kMaxExportNames));
}

}  // namespace dorvel
