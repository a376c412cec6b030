#include "updates/https_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/system.hpp"

namespace dorvel {

namespace {

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// What the callbacks of one transfer share.
struct Transfer {
  const HttpsOptions* options = nullptr;
  CURL* curl = nullptr;
  // Decides the mode in on_data: set, the body is appended here; null, it goes to fd and observer
  // must be set.
  std::string* memory = nullptr;  // https_get
  int fd = -1;                    // https_download
  const DownloadObserver* observer = nullptr;
  // Set at the first body data of a 200 answer, so the observer hears of the start once.
  bool started = false;
  bool too_large = false;
  std::string write_error;
  // Body bytes accepted so far, including those of an error page that is not written.
  std::uint64_t bytes = 0;
};

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// libcurl passes an element size of 1, so length is the byte count. Returning anything but length
// ends the transfer with CURLE_WRITE_ERROR; the fields set before that tell transfer_error why.
size_t on_data(char* data, size_t, size_t length, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // With a limit of 10 and 8 bytes held, 2 more pass, while a block of 3 is refused whole.
  if (transfer.bytes + length > transfer.options->max_bytes) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.bytes += length;
  if (transfer.memory != nullptr) {
    transfer.memory->append(data, length);
    return length;
  }
  // An error page is not the package; the status decides afterwards.
  if (response_code(transfer.curl) != 200) return length;
  if (!transfer.started) {
    transfer.started = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (transfer.observer->started) {
      // An unannounced length stays -1 and reaches the observer as no value.
      transfer.observer->started(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                                : std::nullopt);
    }
  }
  size_t left = length;
  const char* at = data;
  while (left > 0) {
    // write may take only part of the block, so the rest is offered again.
    ssize_t written = ::write(transfer.fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      transfer.write_error = os_error_text(errno);
      return CURL_WRITEFUNC_ERROR;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  if (transfer.observer->received) transfer.observer->received(length);
  return length;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  return transfer.options->cancel != nullptr && transfer.options->cancel->load() ? 1 : 0;
}

// The handle keeps pointers to transfer and error_buffer, so both must outlive it. The callers
// declare them first, which destroys the handle before them.
std::unique_ptr<CURL, EasyFree> make_easy(const std::string& url, Transfer& transfer, char* error_buffer) {
  static std::once_flag global;
  // libcurl's global setup is done once per process, before the first handle.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* easy = curl.get();
  transfer.curl = easy;
  const HttpsOptions& options = *transfer.options;
  std::string agent = fmt::format("{}/{}", app_info::kProductName, app_info::version());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect to plain http fails instead of being followed.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  // Without a total limit a long download may go on as long as data keeps flowing; the low-speed
  // rule below ends one that stays under 1 byte per second for stall_limit seconds.
  if (options.total_limit.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_limit.count()));
  }
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  if (!options.trusted_certificates.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.trusted_certificates.c_str());
    // Keeps libcurl's default certificate folder from being consulted beside the given file.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (options.max_bytes > 0) {
    // Lets libcurl refuse an announced length early; on_data still counts answers that announce
    // none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default, and on_progress would not be called without this.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  return curl;
}

std::string transfer_error(CURLcode code, const Transfer& transfer, const char* error_buffer) {
  const HttpsOptions& options = *transfer.options;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (options.total_limit.count() > 0) return fmt::format("no answer within {} ms", options.total_limit.count());
      return fmt::format("the transfer stalled for {} s", options.stall_limit.count());
    case CURLE_FILESIZE_EXCEEDED:
      return fmt::format("the answer is larger than {} bytes", options.max_bytes);
    case CURLE_WRITE_ERROR:
      if (transfer.too_large) return fmt::format("the answer is larger than {} bytes", options.max_bytes);
      if (!transfer.write_error.empty()) return fmt::format("failed to write the download: {}", transfer.write_error);
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      return "the transfer was cancelled";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR: {
      // A dropped connection reads as a TLS error; what matters is how much
      // of the answer arrived.
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // With 1000 bytes announced and 400 received, the message says 400 of 1000.
      if (announced >= 0 && transfer.bytes < static_cast<std::uint64_t>(announced)) {
        return fmt::format("the transfer ended after {} of {} bytes", transfer.bytes, announced);
      }
      if (code == CURLE_PARTIAL_FILE) return fmt::format("the transfer ended early, after {} bytes", transfer.bytes);
      break;
    }
    default:
      break;
  }
  // libcurl's detailed text is preferred; the general one for the code serves when the buffer was
  // left empty.
  return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace

// Any HTTP status counts as success here, so the caller has to look at response.status.
std::expected<HttpsResponse, std::string> https_get(const std::string& url, const HttpsOptions& options) {
  HttpsResponse response;
  Transfer transfer;
  transfer.options = &options;
  transfer.memory = &response.body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = make_easy(url, transfer, error_buffer);
  if (!curl) return std::unexpected(std::string("libcurl could not start a transfer"));
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, transfer, error_buffer));
  response.status = response_code(curl.get());
  return response;
}

// The descriptor stays the caller's and is not closed or rewound. After an error it may hold part
// of the body.
std::expected<std::uint64_t, std::string> https_download(const std::string& url, int fd, const HttpsOptions& options,
                                                          const DownloadObserver& observer) {
  Transfer transfer;
  transfer.options = &options;
  transfer.fd = fd;
  transfer.observer = &observer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = make_easy(url, transfer, error_buffer);
  if (!curl) return std::unexpected(std::string("libcurl could not start a transfer"));
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, transfer, error_buffer));
  long status = response_code(curl.get());
  // on_data has written nothing of such an answer to fd.
  if (status != 200) return std::unexpected(fmt::format("the server answered HTTP {}", status));
  // An empty body can end without on_data marking the start, so the observer is told here, with 0
  // bytes.
  if (!transfer.started && observer.started) observer.started(std::uint64_t{0});
  return transfer.bytes;
}

}  // namespace dorvel
