#include "updates/installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/process.hpp"
#include "core/system.hpp"
#include "updates/bundle_archive.hpp"

namespace dorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCurrentLink = "current";
constexpr auto kVersionCheckLimit = std::chrono::seconds(20);

using Fail = std::unexpected<std::string>;

// Each thread seeds its own generator on first use, so calls need no lock. The result is 16 hex
// digits, padded with zeros.
std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

// The new bundle must start and be the version the feed announced: a package
// signed for an older release cannot pass for a newer one.
std::expected<void, std::string> check_bundle_version(const fs::path& folder, const ReleaseVersion& version) {
  // bin/dorvel may be a link (to ../lib/dorvel/dorvel in packaged bundles);
  // unpacking made sure every link stays inside the bundle.
  fs::path binary = folder / "bin" / "dorvel";
  struct stat info {};
  // stat follows links, so a linked bin/dorvel is judged by the file it leads to. The execute bit
  // looked at is the owner's.
  if (::stat(binary.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return Fail(std::string("the package's bin/dorvel is not an executable file"));
  }
  SpawnOptions options;
  options.argv = {binary.string(), "--version"};
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Null;
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return Fail(fmt::format("the package's bin/dorvel did not start: {}", child.error()));
  auto deadline = std::chrono::steady_clock::now() + kVersionCheckLimit;
  std::optional<ExitStatus> status;
  // try_wait has two layers: an error of the wait itself, and an empty status while the child
  // still runs. The status is looked at before the deadline, so a child that ended in time counts
  // even if this thread woke up late.
  while (!status) {
    auto polled = child->try_wait();
    if (!polled) return Fail(fmt::format("the package's bin/dorvel: {}", polled.error()));
    status = *polled;
    if (status) break;
    if (std::chrono::steady_clock::now() > deadline) {
      child->kill();
      return Fail(std::string("the package's bin/dorvel --version did not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto output = child->read_stdout_to_end();
  // The whole output must match, the closing line feed included, and the exit must be a success;
  // an extra line of output fails the check.
  std::string expected = fmt::format("{} {}\n", app_info::kProductName, version.text());
  if (!status->success() || !output || *output != expected) {
    // What the program printed goes into the error message, so it is cut to 80 bytes and loses its
    // trailing line breaks.
    std::string said = output ? output->substr(0, 80) : std::string();
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return Fail(fmt::format("the package's bin/dorvel says it is \"{}\", not version {}", said, version.text()));
  }
  return {};
}

// Renames inside a folder survive a power loss once the folder itself is synced. Failures are
// ignored: by the time this is called the switch has been made.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// Removes every version folder but the two named; a failure only leaves
// disk space taken.
void prune_versions(const fs::path& root, const std::string& keep_a, const std::string& keep_b) {
  // With an error code, a root that cannot be opened gives an empty range and nothing is removed.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    // Names that do not parse as a version are left alone, whatever they are.
    if (name == keep_a || name == keep_b || !ReleaseVersion::parse(name)) continue;
    // is_directory follows links, so a link to a folder needs the second test to be passed over.
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    fs::remove_all(entry.path(), error);
  }
}

bool plain_characters(std::string_view text, std::size_t length, bool hexadecimal) {
  if (text.size() != length) return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool ok = hexadecimal ? digit || (c >= 'a' && c <= 'f')
                          : digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// The names the steps below make, and of what type; nothing else is ours.
enum class Leftover { None, Download, Unpacking, Link };
Leftover leftover_kind(std::string_view name) {
  constexpr std::string_view kDownload = ".download-", kUnpack = ".unpack-", kLink = ".current-";
  if (name.starts_with(kDownload) && plain_characters(name.substr(kDownload.size()), 6, false)) {
    return Leftover::Download;
  }
  if (name.starts_with(kLink) && plain_characters(name.substr(kLink.size()), 16, true)) return Leftover::Link;
  if (name.starts_with(kUnpack) && name.size() > kUnpack.size() + 7 && name[name.size() - 7] == '-') {
    std::string_view version = name.substr(kUnpack.size(), name.size() - kUnpack.size() - 7);
    if (ReleaseVersion::parse(version) && plain_characters(name.substr(name.size() - 6), 6, false)) {
      return Leftover::Unpacking;
    }
  }
  return Leftover::None;
}

}  // namespace

std::optional<ReleaseVersion> current_version(const Installation& installation) {
  if (installation.kind != InstallationKind::Bundle) return std::nullopt;
  std::error_code error;
  fs::path target = fs::read_symlink(installation.root / kCurrentLink, error);
  if (error || target.has_parent_path()) return std::nullopt;
  return ReleaseVersion::parse(target.string());
}

void remove_update_leftovers(const Installation& installation) {
  if (installation.kind != InstallationKind::Bundle) return;
  // An update running in another process owns what it is making.
  auto lock = lock_installation(installation);
  if (!lock) return;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(installation.root, error)) {
    const std::string name = entry.path().filename().string();
    const fs::file_type type = entry.symlink_status(error).type();
    switch (leftover_kind(name)) {
      case Leftover::Download:
        if (type == fs::file_type::regular) ::unlink(entry.path().c_str());
        break;
      case Leftover::Unpacking:
        // remove_all removes links inside, never what they point to.
        if (type == fs::file_type::directory) fs::remove_all(entry.path(), error);
        break;
      case Leftover::Link:
        if (type == fs::file_type::symlink) ::unlink(entry.path().c_str());
        break;
      case Leftover::None:
        break;
    }
  }
}

Installation classify_installation(const fs::path& executable) {
  Installation installation;
  installation.executable = executable;
  std::error_code error;
  // The executable is the version folder's bin/dorvel, or the
  // lib/dorvel/dorvel that a packaged bin/dorvel links to.
  for (const fs::path inside : {"bin/dorvel", "lib/dorvel/dorvel"}) {
    // Drops as many trailing parts as `inside` has. For /opt/dorvel/0.2.12/lib/dorvel/dorvel that
    // is three, which leaves /opt/dorvel/0.2.12 as the version folder and /opt/dorvel as the root.
    fs::path folder = executable;
    for (auto part = inside.begin(); part != inside.end(); ++part) folder = folder.parent_path();
    // Dropping parts does not look at their names, so the path is put together again and compared.
    if (folder / inside != executable || !ReleaseVersion::parse(folder.filename().string())) continue;
    fs::path root = folder.parent_path();
    // Without a `current` link there is nothing to switch, so the copy is not taken for a bundle
    // even if its folders look like one.
    if (!fs::is_symlink(root / kCurrentLink, error)) continue;
    installation.kind = InstallationKind::Bundle;
    installation.root = root;
    installation.running_folder = folder.filename().string();
    return installation;
  }
  if (executable.string().starts_with("/usr/")) installation.kind = InstallationKind::SystemPackage;
  return installation;
}

// An unknown executable becomes an empty path, which matches no layout and is classified as Other.
Installation running_installation() {
  return classify_installation(system::running_executable().value_or(fs::path()));
}

std::expected<UniqueFd, std::string> lock_installation(const Installation& installation) {
  // The folder itself carries the lock, so an update that fails leaves no
  // file of its own behind.
  const fs::path& path = installation.root;
  // Close-on-exec matters here: a program started during the update would otherwise inherit the
  // descriptor and could keep the lock after this process closed it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Fail(fmt::format("Failed to open {}: {}", path.string(), os_error_text(errno)));
  // LOCK_NB makes a second update fail at once instead of waiting for the first.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail(std::string("another update of this installation is running"));
    return Fail(fmt::format("Failed to lock {}: {}", path.string(), os_error_text(errno)));
  }
  return fd;
}

std::expected<std::pair<UniqueFd, fs::path>, std::string> create_download_file(const Installation& installation) {
  std::string pattern = (installation.root / ".download-XXXXXX").string();
  // mkostemp writes the chosen name over the X's, so `pattern` is the real path afterwards.
  // Removing the file is up to the caller.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return Fail(fmt::format("Failed to create a file in {}: {}", installation.root.string(), os_error_text(errno)));
  }
  return std::pair{UniqueFd(fd), fs::path(pattern)};
}

std::expected<fs::path, std::string> install_bundle(const Installation& installation, const fs::path& archive,
                                                    const ReleaseVersion& version) {
  const fs::path& root = installation.root;
  std::string name = version.text();
  // Checked under the installation's lock, so no other update switches
  // `current` between this and the switch below.
  if (auto installed = current_version(installation); installed && *installed > version) {
    return Fail(fmt::format("version {} is already installed and starts at the next restart; {} is older",
                            installed->text(), name));
  }
  std::string pattern = (root / fmt::format(".unpack-{}-XXXXXX", name)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(fmt::format("Failed to create a folder in {}: {}", root.string(), os_error_text(errno)));
  }
  fs::path staging = pattern;
  std::error_code error;
  auto discard = [&] { fs::remove_all(staging, error); };

  if (auto unpacked = unpack_bundle(archive, staging); !unpacked) {
    discard();
    return Fail(unpacked.error());
  }
  if (auto checked = check_bundle_version(staging, version); !checked) {
    discard();
    return Fail(checked.error());
  }
  fs::permissions(staging, fs::perms(0755), error);

  // A folder of that version left from an earlier install (one rolled back
  // from by hand, say) steps aside until the new one is in place.
  fs::path target = root / name;
  fs::path aside;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    aside = root / fmt::format(".replaced-{}-{}", name, random_suffix());
    if (::rename(target.c_str(), aside.c_str()) != 0) {
      std::string why = os_error_text(errno);
      discard();
      return Fail(fmt::format("Failed to move {} aside: {}", target.string(), why));
    }
  }
  auto restore = [&] {
    if (!aside.empty()) ::rename(aside.c_str(), target.c_str());
  };
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    std::string why = os_error_text(errno);
    discard();
    restore();
    return Fail(fmt::format("Failed to move the new version to {}: {}", target.string(), why));
  }

  // The switch itself: a new link renamed over the old one, so `current`
  // names one version or the other at every moment.
  fs::path link = root / fmt::format(".current-{}", random_suffix());
  fs::path current = root / kCurrentLink;
  if (::symlink(name.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), current.c_str()) != 0) {
    std::string why = os_error_text(errno);
    ::unlink(link.c_str());
    fs::remove_all(target, error);
    restore();
    return Fail(fmt::format("Failed to switch {} to {}: {}", current.string(), name, why));
  }
  sync_folder(root);
  if (!aside.empty()) fs::remove_all(aside, error);
  prune_versions(root, name, installation.running_folder);
  return target / "bin" / "dorvel";
}

}  // namespace dorvel
