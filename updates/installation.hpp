#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/unique_fd.hpp"
#include "updates/version.hpp"

namespace dorvel {

// How the running copy of the application was installed, which decides
// whether it can update itself.
enum class InstallationKind {
  // A per-user bundle: <root>/<version>/bin/dorvel (or the
  // lib/dorvel/dorvel it links to), with <root>/current a link to the
  // version in use (and ~/.local/bin/dorvel pointing through it).
  Bundle,
  // A system package under /usr: its package manager updates it.
  SystemPackage,
  // Anything else, a build folder for instance.
  Other,
};

struct Installation {
  InstallationKind kind = InstallationKind::Other;
  std::filesystem::path executable;
  // Bundle only: the folder of the version folders, and the running one's name.
  std::filesystem::path root;
  std::string running_folder;
};

// Classifies an executable path as /proc/self/exe gives it (links resolved).
Installation classify_installation(const std::filesystem::path& executable);
// The running process's own installation.
Installation running_installation();

// Installs the bundle in `archive` (already verified) as `version` beside the
// running one: unpacked into a private folder of the installation, checked
// to be that version by running its `bin/dorvel --version`, moved into place,
// and then `current` is switched to it in one rename. Other version folders
// but the new and the running one are removed afterwards. `current` never
// steps back: when it already names a newer version (installed and not yet
// started), the install fails. On any failure the installation is left as it
// was. Returns the new executable.
std::expected<std::filesystem::path, std::string> install_bundle(const Installation& installation,
                                                                 const std::filesystem::path& archive,
                                                                 const ReleaseVersion& version);

// The version `current` names in a bundle installation, when it names one.
// Newer than the running version, it is an update installed and waiting for
// the next start.
std::optional<ReleaseVersion> current_version(const Installation& installation);

// Removes what an update interrupted by a crash or a kill left in the
// installation root: its downloads (".download-" and six letters or digits,
// regular files), its unpacking folders (".unpack-<version>-" and six), and
// its half-made links (".current-" and sixteen hexadecimal digits). Only
// those exact names, only in the root, nothing they point to; and nothing at
// all while another update holds the installation's lock. Failures only
// leave disk space taken.
void remove_update_leftovers(const Installation& installation);

// The lock that keeps two updates of one installation apart; held while the
// returned descriptor is open.
std::expected<UniqueFd, std::string> lock_installation(const Installation& installation);

// A new private (0600) file in the installation root for a download.
std::expected<std::pair<UniqueFd, std::filesystem::path>, std::string> create_download_file(
    const Installation& installation);

}  // namespace dorvel
