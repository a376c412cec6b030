#include "storage/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/private_files.hpp"
#include "core/system.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

// As many hops as the kernel itself follows before ELOOP.
constexpr int kMaxLinkHops = 40;

// The file `path` names once every symbolic link on the way is followed (it
// may not exist yet), and its metadata when it exists.
std::expected<std::pair<std::filesystem::path, std::optional<struct stat>>, std::string> follow_links(
    const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::pair{current, std::optional<struct stat>()};  // a new file (or a link to one not made yet)
      return std::unexpected(os_error_text(errno));
    }
    if (!S_ISLNK(info.st_mode)) return std::pair{current, std::optional(info)};
    if (hop == kMaxLinkHops) return std::unexpected(os_error_text(ELOOP));
    std::error_code error;
    auto target = std::filesystem::read_symlink(current, error);
    if (error) return std::unexpected(os_error_text(error.value()));
    const auto joined = target.is_absolute() ? target : current.parent_path() / target;
    // Folders resolved as the kernel resolves them ("x/../y" through a
    // linked x included); the last name may be a link again.
    auto folder = std::filesystem::weakly_canonical(joined.parent_path(), error);
    current = error || joined.filename().empty() ? joined : folder / joined.filename();
  }
}

// The number in `name` = "{prefix}{digits}{suffix}", nullopt for any other name.
std::optional<std::uint64_t> number_in(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Files of one saved file's folder that a save made: its temporary files
// ("{name}.tmp-{pid}") and the backups of an unreadable version
// ("{name}.unreadable-{millis}.bak"); regular files of this user only.
struct SaveFiles {
  struct Temporary {
    std::filesystem::path path;
    pid_t pid;
  };
  struct Backup {
    std::uint64_t millis;
    std::filesystem::path path;
    struct stat info;
  };
  std::vector<Temporary> temporaries;
  std::vector<Backup> backups;  // oldest first
};

SaveFiles save_files_of(const std::filesystem::path& target) {
  SaveFiles found;
  const std::string name = target.filename().string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    const std::string entry_name = entry.path().filename().string();
    const auto pid = number_in(entry_name, name + ".tmp-", "");
    const auto millis = number_in(entry_name, name + ".unreadable-", ".bak");
    if (!pid && !millis) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (pid && *pid <= static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
      found.temporaries.push_back({entry.path(), static_cast<pid_t>(*pid)});
    }
    if (millis) found.backups.push_back({*millis, entry.path(), info});
  }
  std::sort(found.backups.begin(), found.backups.end(), [](const auto& a, const auto& b) { return a.millis < b.millis; });
  return found;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  DORVEL_TRY_LET(auto bytes, read_bounded_regular_file(path, kMaxDataFileBytes));
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<std::filesystem::path, std::string> resolve_save_target(const std::filesystem::path& path) {
  DORVEL_TRY_LET(auto followed, follow_links(path));
  const auto& [current, info] = followed;
  if (!info) return current;
  if (!S_ISREG(info->st_mode)) return std::unexpected(fmt::format("{} is not a regular file", current.string()));
  // Checked on the mode itself: a process with the power to write anyway
  // (root) must still respect a file its owner made read-only.
  if ((info->st_mode & S_IWUSR) == 0 || ::access(current.c_str(), W_OK) != 0) {
    return std::unexpected(fmt::format("{} is read-only", current.string()));
  }
  return current;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode) {
  DORVEL_TRY_LET(auto target, resolve_save_target(path));
  struct stat existing {};
  const bool replacing = ::stat(target.c_str(), &existing) == 0;

  std::filesystem::path temporary = target;
  temporary += fmt::format(".tmp-{}", ::getpid());
  // A new file gets `mode` less the umask; a replaced one starts private and
  // takes the old file's bits before it becomes visible.
  const mode_t create_mode = replacing ? 0600 : static_cast<mode_t>(mode);
  auto open_temporary = [&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
  };
  int fd = open_temporary();
  // Left behind by a crash of an earlier run with the same process id.
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = open_temporary();
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  };
  if (replacing) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
    // Only possible for root saving a user's file; keep it the user's.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      (void)::fchown(fd, existing.st_uid, existing.st_gid);
    }
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<size_t>(done);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> back_up_unreadable_file(const std::filesystem::path& path) {
  DORVEL_TRY_LET(auto target, resolve_save_target(path));
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  struct stat original {};
  if (::stat(target.c_str(), &original) != 0) return std::unexpected(os_error_text(errno));
  // A save that failed after keeping its copy finds it when it is tried again.
  for (const auto& kept : save_files_of(target).backups) {
    if (same_file(kept.info, original)) return kept.path;
  }
  std::filesystem::path backup = target;
  backup += fmt::format(".unreadable-{}.bak", millis);
  // A hard link never replaces an existing file, and the original stays in
  // place until the save's own rename replaces it.
  if (::link(target.c_str(), backup.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return backup;
}

void remove_save_leftovers(const std::filesystem::path& path) {
  // Also where a read-only file or a link leads: earlier saves wrote there.
  auto followed = follow_links(path);
  if (!followed) return;
  const SaveFiles found = save_files_of(followed->first);
  for (const auto& temporary : found.temporaries) {
    if (!process_may_be_running(temporary.pid)) ::unlink(temporary.path.c_str());
  }
  // Links to one file are one copy of it: the oldest name stays.
  std::vector<const SaveFiles::Backup*> kept;
  for (const auto& backup : found.backups) {
    const bool copy = std::any_of(kept.begin(), kept.end(), [&](const auto* k) { return same_file(k->info, backup.info); });
    if (copy) {
      ::unlink(backup.path.c_str());
    } else {
      kept.push_back(&backup);
    }
  }
}

}  // namespace dorvel
