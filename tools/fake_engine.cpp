// dorvel-fake-engine: speaks dorvel-engine's protocol on descriptor 3 and
// answers whatever a JSON script says, without any model. Tests use it to
// reach every failure of the engine's manager and the pipeline on demand.
//
//   dorvel-fake-engine --script FILE --serve
//
// The script (every key optional):
//   {
//     "stderr": "written to standard error at start",
//     "record_dir": "/tmp/x",   // started-{pid}.json (argv, the load request)
//                               // and request-{n}.json land here
//     "load_ms": 0,             // wait this long before answering the load
//     "exit_at_load": 3,        // exit with this status instead of answering
//     "never_ready": true,      // take the load request and never answer it
//     "load_failure": {"code": 2, "message": "..."},
//     "answers": [ANSWER, ...]  // one per transcription, the last repeats;
//                               // default {"text": " fake transcript"}. With
//                               // a record_dir the count runs across every
//                               // engine started, so a fallback engine gets
//                               // the answer after the one that failed.
//   }
// where ANSWER holds any of
//   "text": "..."               the result's text
//   "segments": ["..", ".."]    sent one by one before the result
//   "delay_ms": 0               answer this late (pings are answered meanwhile)
//   "until_cancelled": true     answer only a cancel, with Cancelled
//   "stop": true                stop this process (SIGSTOP): a hung engine
//   "exit": 9                   exit with this status instead of answering
//   "garbage": true             send bytes no frame looks like
//   "failure": {"code": 4, "message": "..."}
//   "prompt_bytes_used": 12     how much of the prompt the model was given
//                               (default: all of it)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/channel.hpp"

namespace {

using namespace dorvel::engine;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  fmt::print(stderr, "dorvel-fake-engine: {}\n", message);
  std::exit(1);
}

// Requests recorded so far, by this engine and those before it.
int recorded_requests(const json& script, int own) {
  if (!script.contains("record_dir")) return own;
  int count = 0;
  while (std::ifstream(fmt::format("{}/request-{}.json", script["record_dir"].get<std::string>(), count))) ++count;
  return count;
}

json load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read the script " + path);
  json script = json::parse(in, nullptr, false);
  if (script.is_discarded() || !script.is_object()) fail("the script is not a JSON object: " + path);
  return script;
}

void record(const json& script, const std::string& name, const json& what) {
  if (!script.contains("record_dir")) return;
  std::ofstream(script["record_dir"].get<std::string>() + "/" + name) << what.dump();
}

Deadline after(std::chrono::milliseconds span) { return Clock::now() + span; }

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  json arguments = json::array();
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(argv[i]);
    if (std::string_view(argv[i]) == "--script" && i + 1 < argc) script_path = argv[i + 1];
  }
  json script = script_path.empty() ? json::object() : load_script(script_path);
  ::signal(SIGPIPE, SIG_IGN);
  if (script.contains("stderr")) fmt::print(stderr, "{}\n", script["stderr"].get<std::string>());
  std::fflush(stderr);

  FrameChannel channel{dorvel::UniqueFd(3)};
  auto load = receive_request(channel, after(std::chrono::seconds(30)));
  if (!load || !std::holds_alternative<Load>(*load)) fail("no load request");
  const auto& request = std::get<Load>(*load);
  record(script, fmt::format("started-{}.json", ::getpid()),
         json{{"argv", arguments},
              {"use_gpu", request.use_gpu},
              {"threads", request.threads},
              {"flash_attention", request.flash_attention},
              {"model_fd_open", ::fcntl(4, F_GETFD) >= 0}});
  if (script.contains("load_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(script["load_ms"].get<int>()));
  if (script.contains("exit_at_load")) return script["exit_at_load"].get<int>();
  if (script.value("never_ready", false)) {
    for (;;) ::pause();
  }
  if (script.contains("load_failure")) {
    const auto& failure = script["load_failure"];
    (void)send_reply(channel, Failure{0, static_cast<FailureCode>(failure["code"].get<int>()), failure["message"]},
                     after(std::chrono::seconds(5)));
    return 3;
  }
  (void)send_reply(channel, Ready{kProtocolVersion, false, false, 223, 1, "fake"}, after(std::chrono::seconds(5)));

  const json answers = script.value("answers", json::array({json{{"text", " fake transcript"}}}));
  int served = 0;
  struct Pending {
    std::uint64_t id;
    json answer;
    Clock::time_point due;
    std::uint32_t prompt_bytes;
  };
  std::optional<Pending> pending;
  for (;;) {
    const bool waits_for_cancel = pending && pending->answer.value("until_cancelled", false);
    auto wait = pending && !waits_for_cancel ? std::min(pending->due, after(std::chrono::milliseconds(20)))
                                             : after(std::chrono::seconds(60));
    auto incoming = receive_request(channel, wait);
    if (!incoming && incoming.error().fault != ChannelFault::TimedOut) return 0;
    if (incoming) {
      if (auto* ping = std::get_if<Ping>(&*incoming)) {
        (void)send_reply(channel, Pong{ping->token}, after(std::chrono::seconds(5)));
      } else if (auto* cancel = std::get_if<Cancel>(&*incoming)) {
        if (pending && pending->id == cancel->id) {
          (void)send_reply(channel, Failure{cancel->id, FailureCode::Cancelled, "cancelled"}, after(std::chrono::seconds(5)));
          pending.reset();
        }
      } else if (auto* transcribe = std::get_if<Transcribe>(&*incoming)) {
        served = recorded_requests(script, served);
        record(script, fmt::format("request-{}.json", served),
               json{{"language", transcribe->language},
                    {"prompt", transcribe->prompt},
                    {"context", transcribe->context},
                    {"samples", transcribe->samples.size()},
                    {"first_sample", transcribe->samples.empty() ? 0.0f : transcribe->samples.front()},
                    {"audio_ctx", transcribe->decode.audio_ctx},
                    {"beam_size", transcribe->decode.beam_size},
                    {"timestamps", transcribe->decode.timestamps}});
        json answer = answers.empty() ? json::object() : answers[std::min<std::size_t>(served, answers.size() - 1)];
        ++served;
        if (answer.value("stop", false)) ::raise(SIGSTOP);
        if (answer.contains("exit")) return answer["exit"].get<int>();
        if (answer.value("garbage", false)) {
          const char junk[] = "this is not a frame at all";
          (void)::write(3, junk, sizeof junk);
          continue;
        }
        pending = Pending{transcribe->id, answer, after(std::chrono::milliseconds(answer.value("delay_ms", 0))),
                          static_cast<std::uint32_t>(transcribe->prompt.size())};
      }
    }
    if (pending && !pending->answer.value("until_cancelled", false) && Clock::now() >= pending->due) {
      const json& answer = pending->answer;
      if (answer.contains("failure")) {
        (void)send_reply(channel,
                         Failure{pending->id, static_cast<FailureCode>(answer["failure"]["code"].get<int>()),
                                 answer["failure"]["message"]},
                         after(std::chrono::seconds(5)));
      } else {
        std::uint32_t index = 0;
        for (const auto& text : answer.value("segments", json::array())) {
          (void)send_reply(channel, Segment{pending->id, index++, 0, 0, 0.0f, text.get<std::string>()},
                           after(std::chrono::seconds(5)));
        }
        Result result;
        result.id = pending->id;
        result.text = answer.value("text", std::string(" fake transcript"));
        result.segments = index;
        result.prompt_bytes_used = answer.value("prompt_bytes_used", pending->prompt_bytes);
        (void)send_reply(channel, result, after(std::chrono::seconds(5)));
      }
      pending.reset();
    }
  }
}
