#include "storage/data_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"

namespace dorvel {

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode) {
  std::filesystem::path temporary = path;
  temporary += fmt::format(".tmp-{}", ::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  };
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
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> back_up_unreadable_file(const std::filesystem::path& path) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::filesystem::path backup = path;
  backup += fmt::format(".unreadable-{}.bak", millis);
  // A hard link never replaces an existing file, and the original stays in
  // place until the save's own rename replaces it.
  if (::link(path.c_str(), backup.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return backup;
}

}  // namespace dorvel
