#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace dorvel {

// Limits and trust for one HTTPS transfer. Only https:// is spoken, also
// across redirects.
struct HttpsOptions {
  // A PEM file of certificate authorities to trust instead of the system's.
  std::string trusted_certificates;
  // The whole transfer, headers to last byte; zero for none.
  std::chrono::milliseconds total_limit{0};
  std::chrono::milliseconds connect_limit{15000};
  // A transfer that moves nothing for this long is given up.
  std::chrono::seconds stall_limit{60};
  std::uint64_t max_bytes = 64 * 1024;
  // Checked while the transfer runs; true stops it.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// A GET whose answer (any status) is kept in memory. Errors are the
// transfer's own ("no answer within 12000 ms", a TLS failure, ...), without
// the URL; the caller says what was asked.
std::expected<HttpsResponse, std::string> https_get(const std::string& url, const HttpsOptions& options);

// Reported while a download runs: once when the answer starts (with its
// announced length, if any), then per received piece.
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> received;
};

// A GET of a 200 answer written to `fd`; returns the byte count. Any other
// status, a transfer that ends short of its announced length, or more than
// max_bytes is an error.
std::expected<std::uint64_t, std::string> https_download(const std::string& url, int fd, const HttpsOptions& options,
                                                          const DownloadObserver& observer);

}  // namespace dorvel
