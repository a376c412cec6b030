#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "core/app_info.hpp"
#include "core/text.hpp"

namespace dorvel {

// The XDG base directory rules: $XDG_DATA_HOME when it is an absolute path
// (a relative one is to be ignored), else ~/.local/share, with HOME, which
// must be absolute, else the account's home directory when HOME is not set.
// When neither gives a folder, the reason names the variable at fault.
AppPaths AppPaths::standard() {
  AppPaths paths;
  paths.project_root = DORVEL_PROJECT_ROOT;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string xdg_value = xdg != nullptr ? xdg : "";
  if (xdg_value.starts_with('/')) {
    paths.app_data_dir = std::filesystem::path(xdg_value) / app_info::kIdentifier;
    return paths;
  }
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home_dir = entry->pw_dir;
    }
  }
  if (home_dir.starts_with('/')) {
    paths.app_data_dir = std::filesystem::path(home_dir) / ".local" / "share" / app_info::kIdentifier;
    return paths;
  }
  const std::string ignored_xdg =
      xdg_value.empty() ? std::string()
                        : fmt::format("XDG_DATA_HOME is a relative path ({}), which is ignored, and ",
                                      printable_excerpt(xdg_value, 255));
  if (home_dir.empty()) {
    paths.app_data_error = xdg_value.empty()
                               ? std::string("the home directory is unknown (neither XDG_DATA_HOME nor HOME is set)")
                               : fmt::format("the home directory is unknown ({}HOME is not set)", ignored_xdg);
  } else {
    paths.app_data_error = fmt::format("the home directory is unknown ({}HOME is a relative path ({}); it must be absolute)",
                                       ignored_xdg, printable_excerpt(home_dir, 255));
  }
  return paths;
}

}  // namespace dorvel
