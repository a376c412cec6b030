/*
 * Provides a per-user folder under the shared temporary directory, and new files that only their
 * owner can read. The folder is created or found first, then opened, and it is accepted only after
 * the owner and mode read from that open descriptor match.
 */
#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/process.hpp"

namespace dorvel {

std::expected<std::filesystem::path, std::string> private_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  const uid_t uid = ::geteuid();
  const std::filesystem::path dir = base / fmt::format("dorvel-{}", uid);

  // An existing folder is no error, because one from an earlier run is reused; the checks below
  // decide whether it is accepted. created limits the mode repair to a folder made by this call.
  bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return std::unexpected(fmt::format("Failed to create the temporary folder {}: {}", dir.string(), os_error_text(errno)));
  }
  auto refused = [&](std::string why) {
    return std::unexpected(fmt::format("The temporary folder {} is not private: {}", dir.string(), why));
  };
  // Checked through a descriptor of the folder itself, which no rename in
  // the shared parent can swap for another.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return refused("it is not a folder (a symbolic link or a file)");
    return std::unexpected(fmt::format("Failed to open the temporary folder {}: {}", dir.string(), os_error_text(errno)));
  }
  struct stat info {};
  const int stat_result = ::fstat(fd, &info);
  // Saved now because fchmod and close may overwrite errno before it is reported.
  const int stat_error = errno;
  // The process umask may have taken bits from a folder made just now.
  if (stat_result == 0 && created && info.st_uid == uid && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0) {
    // Brings the copy in info in line with the successful fchmod, so the mode test below passes
    // without a second fstat.
    info.st_mode = (info.st_mode & ~07777) | 0700;
  }
  ::close(fd);
  if (stat_result != 0) {
    return std::unexpected(fmt::format("Failed to inspect the temporary folder {}: {}", dir.string(), os_error_text(stat_error)));
  }
  if (info.st_uid != uid) return refused(fmt::format("it belongs to user {}", info.st_uid));
  if ((info.st_mode & 07777) != 0700) return refused(fmt::format("its mode is {:04o}, not 0700", info.st_mode & 07777));
  return dir;
}

std::expected<int, std::string> create_private_file(const std::filesystem::path& path) {
  // With O_EXCL an existing name fails with EEXIST instead of being opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace dorvel
