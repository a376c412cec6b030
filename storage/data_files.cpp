#include "storage/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

// As many hops as the kernel itself follows before ELOOP.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  DORVEL_TRY_LET(auto bytes, read_bounded_regular_file(path, kMaxDataFileBytes));
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<std::filesystem::path, std::string> resolve_save_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;  // a new file (or a link to one not made yet)
      return std::unexpected(os_error_text(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      if (hop == kMaxLinkHops) return std::unexpected(os_error_text(ELOOP));
      std::error_code error;
      auto target = std::filesystem::read_symlink(current, error);
      if (error) return std::unexpected(os_error_text(error.value()));
      const auto joined = target.is_absolute() ? target : current.parent_path() / target;
      // Folders resolved as the kernel resolves them ("x/../y" through a
      // linked x included); the last name may be a link again.
      auto folder = std::filesystem::weakly_canonical(joined.parent_path(), error);
      current = error || joined.filename().empty() ? joined : folder / joined.filename();
      continue;
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", current.string()));
    // Checked on the mode itself: a process with the power to write anyway
    // (root) must still respect a file its owner made read-only.
    if ((info.st_mode & S_IWUSR) == 0 || ::access(current.c_str(), W_OK) != 0) {
      return std::unexpected(fmt::format("{} is read-only", current.string()));
    }
    return current;
  }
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
  std::filesystem::path backup = target;
  backup += fmt::format(".unreadable-{}.bak", millis);
  // A hard link never replaces an existing file, and the original stays in
  // place until the save's own rename replaces it.
  if (::link(target.c_str(), backup.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return backup;
}

}  // namespace dorvel
