#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorvel::testing {

// How one path is answered. Paths that were never served answer 404.
struct ServedFile {
  std::string body;
  // Send the body in pieces of this size with a pause after each, so a client
  // sees the transfer grow; 0 sends it at once.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{0};
  // Send only this many bytes of the body, then nothing more while the
  // connection stays open (until the server stops): a stalled server.
  std::size_t stall_after = std::string::npos;
  // Without Content-Length the body ends when the connection closes, so a
  // client cannot know its size in advance.
  bool announce_length = true;
  // Answer 302 with this Location instead of the body.
  std::string redirect_to;
};

// A minimal HTTP/1.1 file server on 127.0.0.1 and a free port, for tests
// that download through a real client. Lives as long as the object: the
// destructor stops accepting, interrupts slow transfers and joins every
// thread.
class LoopbackFileServer {
 public:
  LoopbackFileServer();
  ~LoopbackFileServer();
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  void serve(const std::string& path, ServedFile file);
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // Body bytes of `path` the kernel took for clients, over all requests;
  // a client that hung up early leaves this short of the body.
  std::size_t bytes_sent(const std::string& path);
  // How many requests asked for `path`.
  std::size_t requests_for(const std::string& path);

 private:
  void accept_loop();
  void answer(int client);
  // Waits for `pause` unless the server stops first; false when stopping.
  bool pause_unless_stopping(std::chrono::milliseconds pause);

  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::map<std::string, ServedFile> files_;
  std::map<std::string, std::size_t> sent_;
  std::map<std::string, std::size_t> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace dorvel::testing
