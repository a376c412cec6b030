/*
 * Works out the folder for the application's own data from the environment, with the password
 * database as a second source for the home directory. An unknown home is reported in
 * app_data_error, with app_data_dir left unassigned.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app_handle.hpp"
#include "core/app_info.hpp"

namespace dorvel {

// The XDG base directory rules: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
AppPaths AppPaths::standard() {
  AppPaths paths;
  paths.project_root = DORVEL_PROJECT_ROOT;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    paths.app_data_dir = std::filesystem::path(xdg) / app_info::kIdentifier;
    return paths;
  }
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  // An empty HOME counts as unset. The directory is copied straight away because getpwuid returns
  // storage that a later call may overwrite.
  if (home_dir.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home_dir = entry->pw_dir;
    }
  }
  if (home_dir.empty() || home_dir.front() != '/') {
    paths.app_data_error = "the home directory is unknown (neither XDG_DATA_HOME nor HOME is set)";
    return paths;
  }
  paths.app_data_dir = std::filesystem::path(home_dir) / ".local" / "share" / app_info::kIdentifier;
  return paths;
}

}  // namespace dorvel
