// dorvel-fake-whisper-server: a loopback HTTP server that takes
// whisper-server's arguments and speaks its health and inference contract,
// but answers whatever a JSON script says. Tests use it to reach every error
// path of the client, the server manager and the pipeline on demand.
//
//   dorvel-fake-whisper-server [--script FILE] --host H --port P
//       --request-path PATH -m MODEL -l LANG [-nt] [-nfa] [-t N] [-ng]
//
// The script (every key optional):
//   {
//     "stderr": "written to standard error at start",
//     "load_ms": 0,            // wait this long before listening, like a model load
//     "exit": 3,               // exit with this status instead of listening (a failed start)
//     "lifetime_s": 0,         // when set, end after this many seconds whatever happens
//     "listen": true,          // false: never listen (a load that never ends)
//     "record_dir": "/tmp/x",  // argv-{pid}.json and inference-{n}.http land here
//     "health": ANSWER,        // default: 200 {"status":"ok"}
//     "inference": [ANSWER, ...]  // one per request, the last one repeats;
//                                 // default: 200 " fake transcript"
//   }
// where ANSWER is one of
//   {"status": 200, "body": "..."}   a well-formed response with Connection: close
//   {"raw": "..."}                   these bytes exactly, then close
//   {"close": true}                  close without sending anything
//   {"hang": true}                   never answer, keep the connection open
//   {"trickle_ms": 50}               a 200 answer that never ends: one byte per interval
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string request_path;
  std::string script_path;
};

[[noreturn]] void fail(const std::string& message) {
  fmt::print(stderr, "dorvel-fake-whisper-server: {}\n", message);
  std::exit(1);
}

[[noreturn]] void hang_forever() {
  for (;;) ::pause();
}

json load_script(const std::string& path) {
  if (path.empty()) return json::object();
  std::ifstream in(path);
  if (!in) fail("cannot read the script " + path);
  json script = json::parse(in, nullptr, false);
  if (script.is_discarded() || !script.is_object()) fail("the script is not a JSON object: " + path);
  return script;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t got = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    sent += static_cast<std::size_t>(got);
  }
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
bool read_request(int fd, std::string& request, std::string& method, std::string& target) {
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  std::string head = request.substr(0, head_end);
  std::istringstream line(head.substr(0, head.find("\r\n")));
  line >> method >> target;
  std::size_t length = 0;
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }
  while (request.size() < head_end + 4 + length) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void answer(int fd, const json& reply) {
  if (reply.value("hang", false)) hang_forever();
  if (reply.contains("trickle_ms")) {
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    for (std::size_t i = 0;; ++i) {
      char byte = i < head.size() ? head[i] : ' ';
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(reply["trickle_ms"].get<int>()));
    }
  }
  if (reply.value("close", false)) return;
  if (reply.contains("raw")) {
    send_all(fd, reply["raw"].get<std::string>());
    return;
  }
  int status = reply.value("status", 200);
  std::string body = reply.value("body", std::string());
  send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                           "Connection: close\r\n\r\n{}",
                           status, status_text(status), body.size(), body));
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) fail(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--script") {
      options.script_path = value();
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      options.port = std::stoi(value());
    } else if (arg == "--request-path") {
      options.request_path = value();
    } else if (arg == "-m" || arg == "-l" || arg == "-t") {
      value();
    } else if (arg == "-nt" || arg == "-nfa" || arg == "-ng") {
    } else {
      fail("unknown argument " + arg);
    }
  }

  const json script = load_script(options.script_path);
  if (int lifetime = script.value("lifetime_s", 0); lifetime > 0) ::alarm(static_cast<unsigned>(lifetime));
  const std::string record_dir = script.value("record_dir", std::string());
  if (!record_dir.empty()) {
    write_file(fmt::format("{}/argv-{}.json", record_dir, ::getpid()),
               json(std::vector<std::string>(args.begin() + 1, args.end())).dump());
  }
  if (script.contains("stderr")) {
    std::string text = script["stderr"].get<std::string>();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(script.value("load_ms", 0)));
  if (script.contains("exit")) return script["exit"].get<int>();
  if (!script.value("listen", true)) hang_forever();

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1) fail("bad --host " + options.host);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    fail(fmt::format("cannot listen on {}:{}: {}", options.host, options.port, std::strerror(errno)));
  }

  const json health = script.value("health", json{{"status", 200}, {"body", R"({"status":"ok"})"}});
  const json inference = script.value("inference", json::array({json{{"status", 200}, {"body", " fake transcript\n"}}}));
  std::size_t inference_count = 0;
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request, method, target;
    if (read_request(fd, request, method, target)) {
      if (method == "GET" && target == options.request_path + "/health") {
        answer(fd, health);
      } else if (method == "POST" && target == options.request_path + "/inference") {
        if (!record_dir.empty()) write_file(fmt::format("{}/inference-{}.http", record_dir, inference_count), request);
        std::size_t index = std::min(inference_count, inference.size() - 1);
        ++inference_count;
        answer(fd, inference.at(index));
      } else {
        answer(fd, json{{"status", 404}, {"body", fmt::format("File Not Found ({})", target)}});
      }
    }
    ::close(fd);
  }
}
