#include "models/curl_download.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "models/catalogue_override.hpp"
#include "models/model_download_progress.hpp"
#include "models/model_file_size.hpp"
#include "models/model_install_errors.hpp"

namespace dorvel {

namespace {

// curl's exit codes that have a plainer explanation than curl's own line.
constexpr int kCurlTimedOut = 28;
constexpr int kCurlFileTooLarge = 63;

void remove_ignoring_errors(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string too_large_text(const ModelSpec& spec) {
  return fmt::format("The file is larger than the catalogue's {} bytes.", spec.expected_size);
}

// What went wrong, from curl's exit code and its own message.
std::string failure_text(const ModelSpec& spec, const ExitStatus& status, const std::string& curl_message,
                         const ModelDownloadLimits& limits) {
  if (status.signal == 0 && status.code == kCurlFileTooLarge) return too_large_text(spec);
  if (status.signal == 0 && status.code == kCurlTimedOut && curl_message.find("too slow") != std::string::npos) {
    return fmt::format("The download stalled: nothing arrived for {} s.", limits.stall_limit.count());
  }
  if (!curl_message.empty()) return curl_message;
  return fmt::format("curl ended with {}.", status.describe());
}

}  // namespace

std::vector<std::string> curl_download_argv(const ModelSpec& spec, const std::filesystem::path& partial,
                                            const ModelDownloadLimits& limits) {
  // -q must come first: it is what keeps ~/.curlrc (a proxy, another
  // output, weaker TLS) out of the transfer.
  return {"curl",
          "-q",
          "--proto",
          is_loopback_http_url(spec.url) ? "=http,https" : "=https",
          "--proto-redir",
          "=https",
          "-L",
          "--max-redirs",
          "5",
          "--fail",
          "--silent",
          "--show-error",
          "--connect-timeout",
          std::to_string(limits.connect_limit.count()),
          "--speed-limit",
          "1",
          "--speed-time",
          std::to_string(limits.stall_limit.count()),
          "--max-filesize",
          std::to_string(spec.expected_size),
          "--retry",
          std::to_string(limits.retries),
          "-o",
          partial.string(),
          spec.url};
}

std::expected<void, std::string> download_with_curl(const AppHandle& app, const ModelSpec& spec,
                                                    const std::filesystem::path& partial,
                                                    const std::atomic<bool>& cancelled,
                                                    const ModelDownloadLimits& limits) {
  const std::uint64_t total = spec.expected_size;
  emit_model_download_progress(app, spec.key, download_phase::kDownloading, 0, total);

  // The URL goes to curl as one argument of its own; no shell ever sees it.
  SpawnOptions options;
  options.argv = curl_download_argv(spec, partial, limits);
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Pipe;
  // A transfer nobody will verify is wasted bandwidth: curl dies with us.
  options.kill_with_parent = true;
  auto curl = ChildProcess::spawn(options);
  if (!curl) return std::unexpected(fmt::format("Failed to start model download with curl: {}", curl.error()));

  auto fail = [&](std::uint64_t downloaded, const std::string& why) {
    remove_ignoring_errors(partial);
    emit_model_download_progress(app, spec.key, download_phase::kError, std::min(downloaded, total), total);
    return std::unexpected(fmt::format("Model download failed for {}.\n{}", spec.label, why));
  };

  while (!cancelled.load(std::memory_order_seq_cst)) {
    auto exited = curl->try_wait();
    if (!exited) return std::unexpected(fmt::format("Failed to inspect curl process: {}", exited.error()));
    const std::uint64_t downloaded = model_file_size_or_zero(partial);
    // curl stops a file announced as too large before it starts; one sent
    // without its length is stopped here, whether curl still runs or not.
    if (downloaded > total) {
      (void)curl->kill();
      (void)curl->wait();
      return fail(downloaded, too_large_text(spec));
    }
    emit_model_download_progress(app, spec.key, download_phase::kDownloading, downloaded, total);
    if (!*exited) {
      std::this_thread::sleep_for(kModelDownloadPollInterval);
      continue;
    }
    if ((*exited)->success()) return {};

    auto raw = curl->read_stderr_to_end();
    std::string message = raw && is_valid_utf8(*raw) ? std::string(trim(*raw)) : std::string();
    return fail(downloaded, failure_text(spec, **exited, message, limits));
  }

  (void)curl->kill();
  (void)curl->wait();
  const std::uint64_t downloaded = model_file_size_or_zero(partial);
  remove_ignoring_errors(partial);
  emit_model_download_progress(app, spec.key, download_phase::kCancelled, std::min(downloaded, total), total);
  return std::unexpected(std::string(kModelDownloadCancelled));
}

}  // namespace dorvel
