#include "models/model_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/system.hpp"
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

// Copies up to `limit` bytes from the input's position to the output's with
// copy_file_range: the data stays in the kernel (page cache to page cache, or
// a shared extent where the file system can clone). Returns the bytes copied
// (0 at the end of the input), or the error number; EXDEV, ENOSYS, EOPNOTSUPP
// and EINVAL mean this pair of files cannot be copied that way.
std::expected<std::size_t, int> copy_in_kernel(int input, int output, std::size_t limit) {
  for (;;) {
    ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, limit, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

bool kernel_copy_unsupported(int error_number) {
  return error_number == EXDEV || error_number == ENOSYS || error_number == EOPNOTSUPP || error_number == EINVAL;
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
  // Blocks of the same size either way, so progress and cancellation keep
  // their pace. The user-space buffer is only made when the kernel cannot
  // copy between these two files.
  bool in_kernel = true;
  std::unique_ptr<unsigned char[]> buffer;
  std::uint64_t copied = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_seq_cst)) {
      std::error_code ignored;
      std::filesystem::remove(destination, ignored);
      emit_model_download_progress(app, key, download_phase::kCancelled, copied, total);
      return std::unexpected(std::string(kModelDownloadCancelled));
    }
    std::size_t got = 0;
    if (in_kernel) {
      auto step = copy_in_kernel(input.get(), output.get(), kModelCopyBlockBytes);
      if (!step && !kernel_copy_unsupported(step.error())) {
        // copy_file_range reports a failure on either side with one error
        // number; a full disk or quota is the destination's, the rest the
        // source's.
        const int error = step.error();
        const bool writing = error == ENOSPC || error == EDQUOT || error == EFBIG;
        return std::unexpected(writing ? failure("Failed to write model", destination, error)
                                       : failure("Failed to read model", source, error));
      }
      if (step) got = *step;
      // Nothing copied yet by the kernel at the very start may also mean a
      // file system that reports its files empty (procfs and the like):
      // reading decides.
      if (!step || (got == 0 && copied == 0)) in_kernel = false;
    }
    if (!in_kernel) {
      if (!buffer) buffer.reset(new unsigned char[kModelCopyBlockBytes]);
      ssize_t read_bytes = ::read(input.get(), buffer.get(), kModelCopyBlockBytes);
      if (read_bytes < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(failure("Failed to read model", source, errno));
      }
      got = static_cast<std::size_t>(read_bytes);
      if (got > 0) {
        if (auto written = write_all(output.get(), buffer.get(), got); !written) {
          return std::unexpected(failure("Failed to write model", destination, written.error()));
        }
      }
    }
    if (got == 0) return {};
    copied += got;
    emit_model_download_progress(app, key, download_phase::kCopying, copied, total);
  }
}

}  // namespace dorvel
