/*
 * Fetches a model by running curl as a child process and watching the partial file grow.
 * download_with_curl spawns the command built by curl_download_argv, then polls until the process
 * has exited or the shared cancellation flag is raised. The caller gets either a partial file
 * ready for verification or an error text.
 */
#include "models/curl_download.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "models/model_download_progress.hpp"
#include "models/model_file_size.hpp"
#include "models/model_install_errors.hpp"

namespace dorvel {

namespace {

void remove_ignoring_errors(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// --fail turns an HTTP error status into a failing exit, so an error page does not pass for a
// model. --silent drops the progress meter, while --show-error keeps the message that is read from
// stderr later. --retry 2 allows up to three attempts.
std::vector<std::string> curl_download_argv(const ModelSpec& spec, const std::filesystem::path& partial) {
  return {"curl", "-L", "--fail", "--silent", "--show-error", "--connect-timeout", "30",
          "--retry", "2", "-o", partial.string(), spec.url};
}

std::expected<void, std::string> download_with_curl(const AppHandle& app, const ModelSpec& spec,
                                                    const std::filesystem::path& partial,
                                                    const std::atomic<bool>& cancelled) {
  const std::uint64_t total = spec.expected_size;
  emit_model_download_progress(app, spec.key, download_phase::kDownloading, 0, total);

  // The URL goes to curl as one argument of its own; no shell ever sees it.
  SpawnOptions options;
  options.argv = curl_download_argv(spec, partial);
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Pipe;
  // A transfer nobody will verify is wasted bandwidth: curl dies with us.
  options.kill_with_parent = true;
  auto curl = ChildProcess::spawn(options);
  if (!curl) return std::unexpected(fmt::format("Failed to start model download with curl: {}", curl.error()));

  while (!cancelled.load(std::memory_order_seq_cst)) {
    // The exit is checked before the size is read, so once curl has ended the last progress event
    // carries the final size.
    auto exited = curl->try_wait();
    if (!exited) return std::unexpected(fmt::format("Failed to inspect curl process: {}", exited.error()));
    const std::uint64_t downloaded = model_file_size_or_zero(partial);
    emit_model_download_progress(app, spec.key, download_phase::kDownloading, downloaded, total);
    if (!*exited) {
      std::this_thread::sleep_for(kModelDownloadPollInterval);
      continue;
    }
    if ((*exited)->success()) return {};

    auto raw = curl->read_stderr_to_end();
    // Text that is unreadable or not valid UTF-8 is dropped, and the error then ends after the
    // model's label.
    std::string message = raw && is_valid_utf8(*raw) ? std::string(trim(*raw)) : std::string();
    remove_ignoring_errors(partial);
    emit_model_download_progress(app, spec.key, download_phase::kError, downloaded, total);
    return std::unexpected(fmt::format("Model download failed for {}.\n{}", spec.label, message));
  }

  (void)curl->kill();
  (void)curl->wait();
  // Read before the removal below, after which the size would come back as 0.
  const std::uint64_t downloaded = model_file_size_or_zero(partial);
  remove_ignoring_errors(partial);
  emit_model_download_progress(app, spec.key, download_phase::kCancelled, downloaded, total);
  return std::unexpected(std::string(kModelDownloadCancelled));
}

}  // namespace dorvel
