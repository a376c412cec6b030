// Against the real engine (dorvel-engine on the whisper.cpp library) with
// tiny synthetic models, so the whole load, inference, fallback and cancel
// road runs as in the application.
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "audio/samples.hpp"
#include "core/private_files.hpp"
#include "core/text.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "tools/synthetic_model.hpp"
#include "transcription/engine_manager.hpp"
#include "transcription/limits.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::test_whisper_dir;

struct RealEngine {
  RealEngine() { testing::install_real_engine(t); }
  std::expected<TranscribeResponse, std::string> transcribe(const std::string& key, bool gpu, const std::string& language,
                                                            const TranscriptionHooks& hooks = {}) {
    return transcribe_recorded_samples(t.app, t.state().engine, t.transcription, samples, {key, gpu, language, ""}, hooks);
  }
  pid_t engine_pid() {
    auto slot = t.state().engine.lock();
    return slot && **slot ? (**slot)->process()->pid() : -1;
  }
  TestApp t;
  std::vector<float> samples = testing::sine(32000, 0.1f);
};

TEST(RealEngine, ResidentAndOneShotEnginesAnswerTheDeterministicModelsText) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  auto model = testing::install_synthetic_model(engine.t, "fast", " Hello world.");

  auto served = engine.transcribe("fast", false, "en");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->transcript, "Hello world.");
  EXPECT_EQ(served->command, fmt::format("dorvel-engine model={} language=en gpu=false cached=true", model.string()));

  auto one_shot = start_one_shot_engine(engine.t.app, EngineChoice{model, false, "en"}, 30s);
  ASSERT_TRUE(one_shot) << one_shot.error();
  engine::Transcribe request;
  request.id = 7;
  request.language = "en";
  request.prompt = "Dictation prompt";
  request.samples = engine.samples;
  auto result = (*one_shot)->transcribe(request, TranscriptionWatch{});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(trim(result->text), "Hello world.");
  EXPECT_GT(result->prompt_tokens, 0u);
}

TEST(RealEngine, APromptPastTheModelsBudgetIsGivenItsEndFromAWordStart) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  auto model = testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  auto process = start_one_shot_engine(engine.t.app, EngineChoice{model, false, "uk"}, 30s);
  ASSERT_TRUE(process) << process.error();
  // 32,000 characters once crashed whisper.cpp's tokeniser; the synthetic
  // model spells every byte as a token of its own.
  std::string prompt;
  while (prompt.size() < 32000) prompt += "слово word ";
  prompt += "останнє слово";
  engine::Transcribe request;
  request.id = 1;
  request.language = "uk";
  request.prompt = prompt;
  request.samples = engine.samples;
  auto result = (*process)->transcribe(request, TranscriptionWatch{});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(trim(result->text), "Hello world.");
  EXPECT_LE(result->prompt_tokens, (*process)->ready().prompt_token_budget);
  EXPECT_GT(result->prompt_tokens, (*process)->ready().prompt_token_budget - 16);
  EXPECT_LT(result->prompt_bytes_used, 1024u);
  EXPECT_GT(result->prompt_bytes_used, 0u);
}

TEST(RealEngine, OneEngineServesRepeatedRequestsAndIsReplacedOnChange) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  testing::install_synthetic_model(engine.t, "medium", " Привіт, світе.");

  ASSERT_TRUE(engine.transcribe("fast", true, "uk"));
  const pid_t first = engine.engine_pid();
  ASSERT_GT(first, 0);
  auto again = engine.transcribe("fast", true, "uk");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(engine.engine_pid(), first);

  pid_t previous = first;
  struct Change {
    const char* key;
    bool gpu;
    const char* language;
    const char* text;
  };
  for (const Change& change : {Change{"fast", true, "en", "Hello world."}, Change{"fast", false, "en", "Hello world."},
                               Change{"medium", false, "en", "Привіт, світе."}}) {
    auto response = engine.transcribe(change.key, change.gpu, change.language);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, change.text);
    EXPECT_TRUE(response->command.ends_with("cached=true")) << response->command;
    EXPECT_NE(engine.engine_pid(), previous) << change.key << " " << change.gpu << " " << change.language;
    EXPECT_FALSE(testing::process_exists(previous));
    previous = engine.engine_pid();
  }
}

TEST(RealEngine, AKilledEngineIsReplacedByTheNextDictation) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  ASSERT_TRUE(engine.transcribe("fast", true, "uk"));
  const pid_t killed = engine.engine_pid();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  auto response = engine.transcribe("fast", true, "uk");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "Hello world.");
  EXPECT_TRUE(response->command.ends_with("cached=true")) << "served by the replacement, not the fallback";
  EXPECT_NE(engine.engine_pid(), killed);
}

// The first `bytes` of a valid synthetic model, then `tail`.
std::string model_prefix(const std::filesystem::path& model, std::size_t bytes, const std::string& tail = "") {
  return testing::read_file(model).substr(0, bytes) + tail;
}

// A model whose vocabulary is whole but whose first tensor header claims
// five dimensions: whisper.cpp's loader would write past a four-element array.
std::string five_dimensional_tensor(const std::filesystem::path& model) {
  std::string bytes = testing::read_file(model);
  auto get = [&](std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  std::size_t at = 4 + 11 * 4;  // magic and header
  at += 8 + static_cast<std::size_t>(get(at)) * static_cast<std::size_t>(get(at + 4)) * 4;  // mel filters
  const std::int32_t tokens = get(at);
  at += 4;
  for (std::int32_t i = 0; i < tokens; ++i) at += 4 + static_cast<std::size_t>(get(at));
  std::string out = bytes.substr(0, at);
  auto put = [&](std::int32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
  put(5);  // dimensions
  put(4);  // name length
  put(0);  // f32
  for (int i = 0; i < 5; ++i) put(1);
  out += "evil";
  out.append(4, '\0');
  return out;
}

TEST(RealEngine, DamagedAndCraftedModelsAreRefusedWithAdviceToReinstallThem) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  auto good = testing::install_synthetic_model(engine.t, "medium", " Hello world.");
  const std::pair<std::string, std::string> cases[] = {
      {std::string(4096, 'x'), "it does not begin with the ggml signature"},
      {model_prefix(good, 100), "the file ends inside its mel filters"},
      {model_prefix(good, std::filesystem::file_size(good) - 1000), "the file ends inside the data of tensor"},
      {five_dimensional_tensor(good), "has 5 dimensions"},
  };
  for (const auto& [bytes, why] : cases) {
    auto model = testing::install_model(engine.t, "fast", bytes);
    auto response = engine.transcribe("fast", false, "uk");
    ASSERT_FALSE(response) << why;
    EXPECT_TRUE(response.error().starts_with(
        fmt::format("Persistent engine failed:\nThe model file {} could not be loaded: it is not a whisper.cpp model or "
                    "it is damaged: ",
                    model.string())))
        << response.error();
    EXPECT_NE(response.error().find(why), std::string::npos) << response.error();
    EXPECT_NE(response.error().find("Reinstall the model."), std::string::npos) << response.error();
  }
}

TEST(RealEngine, ACancelledTranscriptionStopsAndTheEngineServesTheNextOne) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  // Random weights make the decoder produce noise until its token limit,
  // with every temperature retry: a long transcription.
  testing::install_synthetic_model(engine.t, "fast");
  engine.samples = testing::sine(60 * 16000 - 1000, 0.1f);
  std::atomic<bool> cancel{false};
  TranscriptionHooks hooks;
  hooks.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(1500ms);
    cancel = true;
  });
  auto cancelled = engine.transcribe("fast", false, "uk", hooks);
  canceller.join();
  EXPECT_EQ(cancelled, std::unexpected(std::string(kTranscriptionCancelled)));
  const pid_t pid = engine.engine_pid();
  ASSERT_GT(pid, 0);

  // The same engine takes the next dictation (its text is noise too).
  engine.samples = testing::sine(8000, 0.1f);
  auto next = engine.transcribe("fast", false, "uk");
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->command.ends_with("cached=true")) << next->command;
  EXPECT_EQ(engine.engine_pid(), pid);
}

// Socket inodes held open by a process.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// Inodes of listening sockets anyone could connect to: TCP and UDP on any
// address, and Unix sockets that listen (named or abstract).
std::set<std::string> listening_inodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A: TCP LISTEN; 07: an unconnected UDP socket, which takes datagrams.
      if (state == "0A" || state == "07") inodes.insert(inode);
    }
  }
  std::ifstream unix_table("/proc/net/unix");
  std::string line;
  std::getline(unix_table, line);
  while (std::getline(unix_table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode;
    // Flags 00010000: __SO_ACCEPTCON, a listening socket.
    if (flags == "00010000") inodes.insert(inode);
  }
  return inodes;
}

std::string command_line(pid_t pid) {
  std::string raw = testing::read_file(fmt::format("/proc/{}/cmdline", pid));
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  return std::string(trim(raw));
}

// What another user reads of a process's command line.
std::optional<std::string> command_line_as_nobody(pid_t pid) {
  if (::geteuid() != 0) return std::nullopt;
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    std::ifstream in(fmt::format("/proc/{}/cmdline", pid));
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : raw) {
      if (c == '\0') c = ' ';
    }
    (void)!::write(1, raw.data(), raw.size());
    ::_exit(in ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::string(trim(text));
}

// Nothing of the engine is reachable by another user of the machine: it
// listens on nothing, and its command line says nothing about the dictation.
void expect_nothing_reachable(pid_t engine, const std::string& secret, const char* when) {
  auto listening = listening_inodes();
  for (pid_t pid : {::getpid(), engine}) {
    for (const auto& inode : socket_inodes(pid)) {
      EXPECT_FALSE(listening.contains(inode)) << when << ": process " << pid << " listens on socket " << inode;
    }
  }
  EXPECT_TRUE(command_line(engine).ends_with("dorvel-engine --serve")) << when << ": " << command_line(engine);
  if (auto seen = command_line_as_nobody(engine)) {
    EXPECT_TRUE(seen->ends_with("dorvel-engine --serve")) << when << ": " << *seen;
    EXPECT_EQ(seen->find(secret), std::string::npos) << when;
  }
}

TEST(RealEngine, NothingOfTheEngineIsReachableByAnotherUser) {
  DORVEL_REQUIRE_ENGINE();
  RealEngine engine;
  testing::TempDir tmp;
  testing::TemporaryFilesIn files(tmp.path());
  auto model = testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  const std::string prompt = "a private prompt about the user's day";
  ASSERT_TRUE(engine.transcribe("fast", false, "uk"));  // warms the engine
  const pid_t pid = engine.engine_pid();
  expect_nothing_reachable(pid, prompt, "warm and idle");

  bool checked_mid_request = false;
  TranscriptionHooks hooks;
  hooks.on_segment = [&](const engine::Segment&) {
    expect_nothing_reachable(pid, prompt, "during a transcription");
    // No recording was written anywhere for it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
    checked_mid_request = true;
  };
  auto response = transcribe_recorded_samples(engine.t.app, engine.t.state().engine, engine.t.transcription,
                                              engine.samples, {"fast", false, "uk", prompt}, hooks);
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(checked_mid_request);
  EXPECT_EQ(engine.engine_pid(), pid);
}

// Environment entries for the engines this test starts (they inherit ours).
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> entries) {
    for (const auto& [key, value] : entries) {
      const char* old = std::getenv(key.c_str());
      saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(key.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [key, old] : saved_) {
      if (old) {
        ::setenv(key.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Mesa's software Vulkan device (lavapipe): a Vulkan implementation that
// runs on the processor, so machines without a GPU still exercise the
// Vulkan path. whisper.cpp passes over CPU-type devices unless told to use
// one.
constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

TEST(RealEngine, UseGpuAnswersOnAVulkanDeviceAndWithoutOne) {
  DORVEL_REQUIRE_ENGINE();
  if (!std::filesystem::exists(kLavapipeIcd)) {
    if (testing::desktop_required()) FAIL() << kLavapipeIcd << " is missing (mesa-vulkan-drivers)";
    GTEST_SKIP() << "no software Vulkan device (mesa-vulkan-drivers)";
  }
  struct GpuCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* log_has;
    bool fallback_note;
  };
  const GpuCase cases[] = {
      // The loader finds no driver at all: the CPU, and a line that says so.
      {"no Vulkan device", {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}, "no GPU found", true},
      {"software Vulkan device",
       {{"VK_ICD_FILENAMES", kLavapipeIcd}, {"GGML_VK_VISIBLE_DEVICES", "0"}},
       "using Vulkan0 backend",
       false},
  };
  for (const GpuCase& c : cases) {
    SCOPED_TRACE(c.name);
    RealEngine engine;
    ScopedEnv env(c.env);
    // A software device compiles every Vulkan pipeline it meets: minutes
    // the first time on a machine, seconds once its shader cache holds them.
    engine.t.transcription.limits.server_start = 120s;
    testing::install_synthetic_model(engine.t, "fast", " Hello world.");
    auto response = engine.transcribe("fast", true, "en");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, "Hello world.");
    auto slot = engine.t.state().engine.lock();
    ASSERT_TRUE(slot && **slot);
    auto log = testing::read_file((**slot)->process()->log_path());
    EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
    EXPECT_EQ(log.find(kCpuFallbackNote) != std::string::npos, c.fallback_note) << log;
  }
}

TEST(RealEngine, DorvelTranscribePrintsTheModelsTextAndLeavesNoFileBehind) {
  DORVEL_REQUIRE_ENGINE();
  auto sample = std::filesystem::path(DORVEL_SOURCE_DIR) / "external" / "whisper.cpp" / "samples" / "jfk.wav";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  testing::TempDir home;
  testing::TempDir tmp;
  tools::SyntheticModelOptions options;
  options.answer_text = " And so my fellow Americans.";
  auto model = home.path() / "app.dorvel.Dorvel" / "models" / "ggml-small.bin";
  std::filesystem::create_directories(model.parent_path());
  ASSERT_TRUE(tools::write_synthetic_model(model, options));
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}, {"XDG_RUNTIME_DIR", ""}};

  auto plain = testing::run_dorvel({"transcribe", sample.string(), "--model", "fast", "--language", "en", "--cpu"}, env);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "And so my fellow Americans.\n");

  auto json = testing::run_dorvel({"transcribe", sample.string(), "--model", "fast", "--json"}, env);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  Json reply = Json::parse(json.out);
  EXPECT_EQ(reply["transcript"], "And so my fellow Americans.");
  EXPECT_NE(reply["command"].get<std::string>().find("model=" + model.string()), std::string::npos);
  EXPECT_EQ(reply["audio_path"], sample.string());
  // Only the engine's logs are kept; no audio was written.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
    if (entry.is_regular_file()) EXPECT_EQ(entry.path().extension(), ".log") << entry.path();
  }
}

}  // namespace
}  // namespace dorvel
