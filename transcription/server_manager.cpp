#include "transcription/server_manager.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/executable.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/http_client.hpp"
#include "transcription/sidecars.hpp"

namespace dorvel {

namespace {


std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

std::expected<std::filesystem::path, std::string> find_whisper_server(const std::filesystem::path& whisper_dir) {
  auto exe_dir = executable_dir();
  for (const auto& candidate : sidecar_candidates(kWhisperServerProgram, exe_dir, whisper_dir)) {
    if (path_has_metadata(candidate)) return candidate;
  }
  auto sidecar = exe_dir.value_or(".") / kWhisperServerProgram;
  auto dev = dev_program_path(whisper_dir, kWhisperServerProgram);
  if (!dev) return std::unexpected(fmt::format("whisper-server was not found. Checked bundled sidecar {}.", sidecar.string()));
  return std::unexpected(fmt::format("whisper-server was not found. Checked bundled sidecar {} and dev path {}.",
                                     sidecar.string(), dev->string()));
}

// The port is only borrowed: the listener closes before the server binds it.
std::expected<std::uint16_t, std::string> reserve_port() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    return std::unexpected(fmt::format("Failed to reserve a local whisper-server port: {}", os_error_text(errno)));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(fmt::format("Failed to reserve a local whisper-server port: {}", os_error_text(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(fmt::format("Failed to read reserved local port: {}", os_error_text(errno)));
  }
  return ntohs(address.sin_port);
}

// A secret path prefix, so that only this application (which knows it) can
// use the server even though any local process can reach the port.
std::expected<std::string, std::string> make_request_path() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Failed to generate whisper-server request path: {}", os_error_text(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string path = "/dorvel/";
  for (unsigned char byte : bytes) path += fmt::format("{:02x}", byte);
  return path;
}

std::expected<std::filesystem::path, std::string> create_log_file(std::uint16_t port) {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) dir = "/tmp";
  auto path = dir / fmt::format("quillet-whisper-server-{}-{}.log", ::getpid(), port);
  // O_NOFOLLOW: the name is predictable in a shared folder, so a planted
  // symbolic link must not make us truncate somebody else's file.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    return std::unexpected(fmt::format("Failed to create whisper-server log file {}: {}", path.string(), os_error_text(errno)));
  }
  return path;
}

// whisper.cpp's own words when it found no GPU device to use.
constexpr std::string_view kNoGpuFound = "whisper_backend_init_gpu: no GPU found";

// "Use GPU" that silently ran on the processor would leave a slow machine
// unexplained: the log says so in a line of its own. The child writes with
// O_APPEND too, so the line lands after its start-up output.
void note_cpu_fallback(const std::filesystem::path& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.find(kNoGpuFound) == std::string::npos) return;
  UniqueFd file(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return;
  std::string line = std::string(kCpuFallbackNote) + "\n";
  (void)!::write(file.get(), line.data(), line.size());
}

}  // namespace

unsigned whisper_thread_count(std::optional<unsigned> available) {
  if (!available || *available == 0) return kMaxWhisperThreads;
  return std::min(*available, kMaxWhisperThreads);
}

std::vector<std::string> whisper_server_args(std::uint16_t port, std::string_view request_path,
                                             const std::filesystem::path& model_file, std::string_view language,
                                             unsigned threads, bool use_gpu) {
  std::vector<std::string> args = {"--host",         "127.0.0.1", "--port", std::to_string(port),
                                   "--request-path", std::string(request_path),
                                   "-m",             model_file.string(),
                                   "-l",             std::string(language),
                                   "-nt",            "-nfa",
                                   "-t",             std::to_string(threads)};
  if (!use_gpu) args.push_back("-ng");
  return args;
}

std::string stop_child_and_read_stderr_log(ChildProcess& child, const std::filesystem::path& log_path) {
  (void)child.kill();
  (void)child.wait();
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream content;
  if (in) content << in.rdbuf();
  std::string text(trim(utf8_lossy(content.str())));
  return text.empty() ? std::string("No stderr output from whisper-server.") : text;
}

std::expected<WhisperEndpoint, std::string> ensure_whisper_server(std::optional<WhisperServer>& slot,
                                                                  const std::filesystem::path& whisper_dir,
                                                                  const std::filesystem::path& model_file, bool use_gpu,
                                                                  std::string_view language,
                                                                  std::chrono::milliseconds start_limit) {
  const std::string normalized = normalize_transcription_language(language);

  if (slot) {
    auto exited = slot->child.try_wait();
    if (!exited) return std::unexpected(fmt::format("Failed to inspect whisper-server process: {}", exited.error()));
    bool running = !exited->has_value();
    if (running && slot->model_file == model_file && slot->use_gpu == use_gpu && slot->language == normalized) {
      return WhisperEndpoint{slot->request_path, slot->port};
    }
    slot.reset();  // kills and reaps the old child
  }

  auto program = find_whisper_server(whisper_dir);
  if (!program) return std::unexpected(program.error());
  auto port = reserve_port();
  if (!port) return std::unexpected(port.error());
  auto request_path = make_request_path();
  if (!request_path) return std::unexpected(request_path.error());
  auto log_path = create_log_file(*port);
  if (!log_path) return std::unexpected(log_path.error());

  auto args = whisper_server_args(*port, *request_path, model_file, normalized,
                                  whisper_thread_count(available_processors()), use_gpu);
  SpawnOptions options;
  options.argv.push_back(program->string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = program->has_parent_path() ? program->parent_path() : std::filesystem::path(".");
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::File;
  options.stderr_file = *log_path;
  // The server must not outlive the application, even when it crashes.
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(fmt::format("Failed to start whisper-server: {}", child.error()));

  const WhisperEndpoint endpoint{*request_path, *port};
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < start_limit) {
    if (whisper_server_is_healthy(endpoint)) {
      if (use_gpu) note_cpu_fallback(*log_path);
      slot.emplace(WhisperServer{*request_path, *port, model_file, normalized, std::move(*child), use_gpu});
      return endpoint;
    }
    std::this_thread::sleep_for(kHealthRetryPause);
  }

  std::string log = stop_child_and_read_stderr_log(*child, *log_path);
  return std::unexpected(fmt::format("Timed out waiting for whisper-server on 127.0.0.1:{}{}\n\nCommand:\n{} {}\n\nstderr:\n{}",
                                     *port, *request_path, program->string(), shellish_args(args), log));
}

}  // namespace dorvel
