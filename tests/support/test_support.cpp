#include "tests/support/test_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/process.hpp"

namespace dorvel::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, so the buffer must be writable and holds the real name
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "dorvel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so both calls report into an error code that is dropped. Adding
  // the owner's rights first lets the folder go even after a test took them away.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}
void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}
}  // namespace

TemporaryFilesIn::TemporaryFilesIn(const std::filesystem::path& dir)
    : tmpdir_(environment("TMPDIR")), runtime_dir_(environment("XDG_RUNTIME_DIR")) {
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TemporaryFilesIn::~TemporaryFilesIn() {
  restore("TMPDIR", tmpdir_);
  restore("XDG_RUNTIME_DIR", runtime_dir_);
}

pid_t ended_pid() {
  pid_t largest = 4194304;
  if (std::ifstream in("/proc/sys/kernel/pid_max"); in) in >> largest;
  return largest + 1;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(event), payload});
}

void RecordingEventSink::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), payload});
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  // The copy is made under the lock, so a test can walk it while other threads still emit.
  std::lock_guard lock(mutex_);
  return events_;
}

namespace {
AppPaths test_paths(const TempDir& root) {
  AppPaths paths;
  paths.app_data_dir = root.path() / "data";
  paths.project_root = root.path() / "checkout";
  return paths;
}
}  // namespace

// Members are built in the order the struct declares them, so root must stay ahead of app, whose
// paths come from it.
TestApp::TestApp()
    : events(std::make_shared<RecordingEventSink>()),
      shared_state(std::make_shared<AppState>()),
      app(test_paths(root), events, shared_state) {}

CommandRun run_dorvel(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  SpawnOptions options;
  // With {"A", "1"} the command becomes /usr/bin/env A=1, the program, then args.
  options.argv = {"/usr/bin/env"};
  for (const auto& [key, value] : env) options.argv.push_back(key + "=" + value);
  options.argv.push_back(DORVEL_BINARY);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto output = ChildProcess::run(options);
  CommandRun run;
  if (!output) {
    // A program that could not be run keeps exit_code at -1.
    run.err = output.error();
    return run;
  }
  // Death by signal is reported as shells do: SIGKILL, 9, gives 137.
  run.exit_code = output->status.signal != 0 ? 128 + output->status.signal : output->status.code;
  run.out = std::move(output->stdout_bytes);
  run.err = std::move(output->stderr_bytes);
  return run;
}

bool desktop_required() {
  const char* value = std::getenv("DORVEL_REQUIRE_DESKTOP");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace dorvel::testing
