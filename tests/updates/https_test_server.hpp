#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace dorvel::testing {

// How one path is answered.
struct Reply {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  // Announce the whole body but send only this many bytes, then hang up.
  std::size_t cut_after = std::string::npos;
  // Send in pieces of this size with a pause after each; 0 sends at once.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{0};
  // Never answer; the connection stays open until the server stops.
  bool hang = false;
  // Sent as the Location header (with a 302 status, a redirect).
  std::string location;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An HTTPS/1.1 server on 127.0.0.1 and a free port with a certificate of the
// test's own authority, for the updater and the usage events. It answers
// CORS pre-flights for every path, records every request, and answers 404 to
// paths nobody set. One connection per request.
class HttpsTestServer {
 public:
  HttpsTestServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void set(const std::string& path, Reply reply);
  std::string origin() const;
  std::vector<SeenRequest> requests() const;
  // Waits until some request satisfies `match`.
  bool wait_for(const std::function<bool(const SeenRequest&)>& match, std::chrono::milliseconds timeout);

 private:
  void accept_loop();
  void serve(int client);

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace dorvel::testing
