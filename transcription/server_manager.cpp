#include "transcription/server_manager.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/executable.hpp"
#include "core/private_files.hpp"
#include "core/random_token.hpp"
#include "core/system.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/http_client.hpp"
#include "transcription/listener_owner.hpp"
#include "transcription/sidecars.hpp"

namespace dorvel {

namespace {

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
  auto token = random_hex_token();
  if (!token) return std::unexpected(fmt::format("Failed to generate whisper-server request path: {}", token.error()));
  return "/dorvel/" + *token;
}

std::expected<std::filesystem::path, std::string> create_log_file(std::uint16_t port) {
  // The log can hold what the server was asked: it lives in the user's
  // private folder, created new with mode 0600.
  auto dir = private_temp_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to create whisper-server log file: {}", dir.error()));
  auto path = *dir / fmt::format("quillet-whisper-server-{}-{}.log", ::getpid(), port);
  auto file = create_private_file(path);
  if (!file && ::unlink(path.c_str()) == 0) file = create_private_file(path);  // an old run's log of the same name
  if (!file) return std::unexpected(fmt::format("Failed to create whisper-server log file {}: {}", path.string(), file.error()));
  ::close(*file);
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
                                             unsigned threads, bool use_gpu, bool flash_attention) {
  std::vector<std::string> args = {"--host",         "127.0.0.1", "--port", std::to_string(port),
                                   "--request-path", std::string(request_path),
                                   "-m",             model_file.string(),
                                   "-l",             std::string(language),
                                   "-nt"};
  if (!flash_attention) args.push_back("-nfa");
  args.push_back("-t");
  args.push_back(std::to_string(threads));
  if (!use_gpu) args.push_back("-ng");
  return args;
}

namespace {

// Only the end of a server's log goes into a message.
constexpr std::size_t kLogTailBytes = 64 * 1024;

// What whisper.cpp writes when the model file itself is the problem
// (damaged, truncated, not a model).
bool log_shows_model_load_failure(std::string_view log) {
  for (std::string_view sign : {"failed to load model", "bad magic", "invalid model data", "failed to initialize whisper context"}) {
    if (log.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::string read_log_tail(const std::filesystem::path& log_path) {
  UniqueFd file(::open(log_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // A server that wrote megabytes explains itself at the end; the message
  // shows that end only.
  std::string prefix;
  if (info.st_size > static_cast<off_t>(kLogTailBytes)) {
    ::lseek(file.get(), info.st_size - static_cast<off_t>(kLogTailBytes), SEEK_SET);
    prefix = "[earlier output left out]\n";
  }
  std::string content(kLogTailBytes, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return prefix + content;
}

}  // namespace

std::string stop_child_and_read_stderr_log(ChildProcess& child, const std::filesystem::path& log_path) {
  (void)child.kill();
  (void)child.wait();
  std::string text(trim(utf8_lossy(read_log_tail(log_path))));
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
      return WhisperEndpoint{slot->request_path, slot->port, slot->child.pid()};
    }
    slot.reset();  // kills and reaps the old child
  }

  DORVEL_TRY_LET(auto program, find_whisper_server(whisper_dir));
  DORVEL_TRY_LET(std::uint16_t port, reserve_port());
  DORVEL_TRY_LET(auto request_path, make_request_path());
  DORVEL_TRY_LET(auto log_path, create_log_file(port));

  auto args = whisper_server_args(port, request_path, model_file, normalized,
                                  whisper_thread_count(system::usable_processors()), use_gpu);
  SpawnOptions options;
  options.argv.push_back(program.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::File;
  options.stderr_file = log_path;
  // The server must not outlive the application, even when it crashes.
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(fmt::format("Failed to start whisper-server: {}", child.error()));

  const WhisperEndpoint endpoint{request_path, port, child->pid()};
  auto command_block = [&](const std::string& log) {
    return fmt::format("\n\nCommand:\n{} {}\n\nstderr:\n{}", program.string(), shellish_args(args), log);
  };
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < start_limit) {
    // A server that cannot start (a damaged model, a taken port) exits at
    // once; waiting out the whole limit for it would only keep the user
    // waiting.
    if (auto exited = child->try_wait(); exited && exited->has_value()) {
      std::string log = stop_child_and_read_stderr_log(*child, log_path);
      std::string advice = log_shows_model_load_failure(log)
                               ? fmt::format(" The model file {} could not be loaded; it may be damaged or incomplete. "
                                             "Reinstall the model.",
                                             model_file.string())
                               : std::string();
      return std::unexpected(fmt::format("whisper-server exited while starting ({}).{}{}", (*exited)->describe(), advice,
                                         command_block(log)));
    }
    if (whisper_server_is_healthy(endpoint)) {
      // Someone answered; make sure it was our child before trusting it.
      if (auto owned = verify_listener_owner(child->pid(), port); !owned) {
        (void)stop_child_and_read_stderr_log(*child, log_path);
        return std::unexpected(owned.error());
      }
      if (use_gpu) note_cpu_fallback(log_path);
      slot.emplace(WhisperServer{request_path, port, model_file, normalized, std::move(*child), use_gpu});
      return endpoint;
    }
    std::this_thread::sleep_for(kHealthRetryPause);
  }

  std::string log = stop_child_and_read_stderr_log(*child, log_path);
  return std::unexpected(fmt::format("Timed out waiting for whisper-server on 127.0.0.1:{}{}{}", port, request_path,
                                     command_block(log)));
}

}  // namespace dorvel
