// Saves of app-state.json killed part-way, the way a crash, a power cut or
// `kill -9` stops them: `dorvel invoke save_app_state` killed at random
// moments and at the very moment its temporary file appears.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 300;
constexpr std::string_view kTemporaryPrefix = "app-state.json.tmp-";

// The prompt of save `n`: long enough that writing it takes a moment.
std::string prompt_of(int n) { return "save " + std::to_string(n) + " " + std::string(96 * 1024, 'x'); }

std::string state_json(int n) {
  return Json{{"state", Json{{"preset", "quality"}, {"prompt", prompt_of(n)}, {"history", Json::array()}}}}.dump();
}

std::vector<std::string> dorvel_argv(const std::filesystem::path& home, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/env", "XDG_DATA_HOME=" + home.string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                   "XDG_SESSION_TYPE=tty", DORVEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Which save's state the file holds; -1 when it is not whole JSON of one.
int saved_state(const std::filesystem::path& file) {
  Json document = Json::parse(testing::read_file(file), nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("prompt") || !document["prompt"].is_string()) {
    return -1;
  }
  const std::string prompt = document["prompt"].get<std::string>();
  const auto space = prompt.find(' ', 5);
  if (!prompt.starts_with("save ") || space == std::string::npos) return -1;
  const int n = std::stoi(prompt.substr(5, space - 5));
  return prompt == prompt_of(n) ? n : -1;
}

// Watches the data folder for a save's temporary file.
class TemporaryFileWatch {
 public:
  explicit TemporaryFileWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.valid()) ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE);
  }
  bool valid() const { return fd_.valid(); }

  // Waits up to `limit` for a temporary file to be created.
  bool wait(std::chrono::milliseconds limit) {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    for (ssize_t got; (got = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name).starts_with(kTemporaryPrefix)) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  UniqueFd fd_;
};

TEST(KillMidSave, TheFileStaysWholeAndTheNextStartLeavesNothingElse) {
  testing::TempDir home;
  const auto folder = home.path() / "app.dorvel.Dorvel";
  const auto file = folder / "app-state.json";

  auto save = [&](int n) {
    SpawnOptions options;
    options.argv = dorvel_argv(home.path(), {"invoke", "save_app_state", state_json(n)});
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    return ChildProcess::spawn(options);
  };
  // A few whole saves first: the state before the kills, and how long a
  // save takes here.
  Clock::duration longest{};
  for (int n = 0; n < 3; ++n) {
    const auto started = Clock::now();
    auto child = save(n);
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status && status->success());
    longest = std::max(longest, Clock::now() - started);
  }
  ASSERT_EQ(saved_state(file), 2);

  TemporaryFileWatch watch(folder);
  ASSERT_TRUE(watch.valid());
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> delay_us(0, std::chrono::duration_cast<std::chrono::microseconds>(longest).count());
  int before = 2;
  int landed_mid_save = 0;
  for (int n = 3; n < 3 + kKills; ++n) {
    auto child = save(n);
    ASSERT_TRUE(child) << child.error();
    if (n % 3 == 0) {
      // The moment the temporary file appears: the save is under way.
      for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        if (watch.wait(5ms)) break;
        if (auto ended = child->try_wait(); ended && *ended) break;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());
    watch.wait(0ms);  // forget this save's events

    const int now = saved_state(file);
    ASSERT_TRUE(now == before || now == n) << "after kill " << n << " the file holds " << now << ", not " << before
                                           << " or " << n << ": " << testing::read_file(file).substr(0, 80);
    before = now;
    const auto names = names_in(folder);
    if (std::any_of(names.begin(), names.end(), [](const auto& name) { return name.starts_with(kTemporaryPrefix); })) {
      ++landed_mid_save;
    }
  }
  // Without kills inside saves the rest would prove nothing.
  EXPECT_GT(landed_mid_save, 0) << "no kill landed while a save was writing";

  // The next start: what the killed saves left goes, the state is intact.
  SpawnOptions load;
  load.argv = dorvel_argv(home.path(), {"invoke", "load_app_state"});
  load.stdout_mode = Stdio::Pipe;
  load.stderr_mode = Stdio::Pipe;
  auto loaded = ChildProcess::run(load);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->status.success()) << loaded->stderr_bytes;
  EXPECT_EQ(Json::parse(loaded->stdout_bytes)["prompt"], prompt_of(before));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"app-state.json"});
  EXPECT_EQ(saved_state(file), before);
}

}  // namespace
}  // namespace dorvel
