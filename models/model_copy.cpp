#include "models/model_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/process.hpp"
#include "models/model_download_progress.hpp"
#include "models/model_install_errors.hpp"

namespace dorvel {

namespace {

// Closes the descriptor on every path out of the copy.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return fmt::format("{} {}: {}", what, path.string(), os_error_text(error_number));
}

// Writes all of `bytes`, resuming after short writes and signals.
std::expected<void, int> write_all(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> copy_model_with_progress(const AppHandle& app, std::string_view key,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          const std::atomic<bool>& cancelled) {
  struct stat info;
  if (::stat(source.c_str(), &info) != 0) return std::unexpected(failure("Failed to inspect model", source, errno));
  const auto total = static_cast<std::uint64_t>(info.st_size);

  OwnedFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return std::unexpected(failure("Failed to open model", source, errno));
  OwnedFd output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (output.get() < 0) return std::unexpected(failure("Failed to create model", destination, errno));
  ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  emit_model_download_progress(app, key, download_phase::kCopying, 0, total);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kModelCopyBlockBytes]());
  std::uint64_t copied = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_seq_cst)) {
      std::error_code ignored;
      std::filesystem::remove(destination, ignored);
      emit_model_download_progress(app, key, download_phase::kCancelled, copied, total);
      return std::unexpected(std::string(kModelDownloadCancelled));
    }
    ssize_t got = ::read(input.get(), buffer.get(), kModelCopyBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("Failed to read model", source, errno));
    }
    if (got == 0) return {};
    if (auto written = write_all(output.get(), buffer.get(), static_cast<std::size_t>(got)); !written) {
      return std::unexpected(failure("Failed to write model", destination, written.error()));
    }
    copied += static_cast<std::uint64_t>(got);
    emit_model_download_progress(app, key, download_phase::kCopying, copied, total);
  }
}

}  // namespace dorvel
