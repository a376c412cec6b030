#include "core/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/system.hpp"

namespace dorvel {

std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 3145728 gives "3 MiB", while 1572864 is no whole multiple and gives "1572864 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

std::expected<std::string, std::string> read_bounded_regular_file(const std::filesystem::path& path,
                                                                   std::size_t max_bytes,
                                                                   const BoundedReadOptions& options) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a
  // writer that never comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (options.check) {
    if (auto checked = options.check(info); !checked) return std::unexpected(checked.error());
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(fmt::format("larger than {}", byte_size_text(max_bytes)));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(fmt::format("larger than {}", byte_size_text(max_bytes)));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace dorvel
