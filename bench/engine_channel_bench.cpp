// Our own share of a transcription request, apart from whisper.cpp: the
// recording's 16 kHz samples copied out of their blocks, the Transcribe
// frame encoded, sent over the socket pair, read and decoded on the other
// side, and a Result frame back; for a 15 s and a 60 s dictation. Next to
// each, the floor: a plain memcpy of the same bytes. Goal: the whole round
// trip under 2 ms per request.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio/recorded_audio.hpp"
#include "bench/measure.hpp"
#include "engine/channel.hpp"
#include "engine/protocol.hpp"

namespace {

using namespace dorvel;
using namespace std::chrono_literals;

constexpr double kGoalMs = 2.0;

std::vector<float> speech_like(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.07f) * std::sin(static_cast<float>(i) * 0.0005f);
  }
  return samples;
}

std::size_t samples_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * 16000; }

engine::Transcribe request_of(std::vector<float> samples) {
  engine::Transcribe request;
  request.id = 7;
  request.language = "en";
  request.prompt = "A short prompt of a few words, as the default prompts are.";
  request.samples = std::move(samples);
  return request;
}

void BM_MemcpyFloor(benchmark::State& state) {
  const std::vector<float> samples = speech_like(samples_of(state));
  std::vector<float> copy(samples.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), samples.data(), samples.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * sizeof(float)));
}

// What the stop does before a request: the 16-bit blocks out as floats.
void BM_CopyRecordingOut(benchmark::State& state) {
  RecordedAudio16k audio;
  audio.append(speech_like(samples_of(state)));
  for (auto _ : state) benchmark::DoNotOptimize(audio.copy(0, audio.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size() * sizeof(float)));
}

void BM_EncodeTranscribe(benchmark::State& state) {
  const engine::Request request = request_of(speech_like(samples_of(state)));
  for (auto _ : state) benchmark::DoNotOptimize(engine::encode(request));
}

void BM_DecodeTranscribe(benchmark::State& state) {
  const auto frame = engine::encode(engine::Request(request_of(speech_like(samples_of(state)))));
  const std::span<const std::byte> bytes(frame);
  for (auto _ : state) {
    auto header = engine::decode_header(bytes.first<engine::kHeaderBytes>());
    auto request = engine::decode_request(header->kind, bytes.subspan(engine::kHeaderBytes));
    if (!request) state.SkipWithError(request.error().c_str());
    benchmark::DoNotOptimize(request);
  }
}

// The whole of our part of one request: copy out, encode, send, the other
// side's read and decode, a Result back, read and decoded.
void BM_SocketPairRoundTrip(benchmark::State& state) {
  auto pair = engine::socket_pair();
  if (!pair) {
    state.SkipWithError(pair.error().c_str());
    return;
  }
  engine::FrameChannel ours(std::move(pair->first));
  engine::FrameChannel theirs(std::move(pair->second));
  std::thread engine_side([&] {
    for (;;) {
      auto request = engine::receive_request(theirs, std::chrono::steady_clock::now() + 60s);
      if (!request) return;
      const auto& transcribe = std::get<engine::Transcribe>(*request);
      engine::Result result{.id = transcribe.id, .text = " Some words.", .segments = 1};
      if (!engine::send_reply(theirs, result, std::chrono::steady_clock::now() + 10s)) return;
    }
  });
  RecordedAudio16k audio;
  audio.append(speech_like(samples_of(state)));
  double cpu = 0;
  for (auto _ : state) {
    const double before = bench::thread_cpu_seconds();
    engine::Transcribe request = request_of(audio.copy(0, audio.size()));
    if (!engine::send_request(ours, request, std::chrono::steady_clock::now() + 10s)) {
      state.SkipWithError("the send failed");
      break;
    }
    auto reply = engine::receive_reply(ours, std::chrono::steady_clock::now() + 10s);
    if (!reply || !std::holds_alternative<engine::Result>(*reply)) {
      state.SkipWithError("no result came back");
      break;
    }
    cpu += bench::thread_cpu_seconds() - before;
  }
  ours.shut_down();
  engine_side.join();
  state.counters["sender_cpu_ms"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}

#define DORVEL_BOTH_LENGTHS(name) BENCHMARK(name)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond)
DORVEL_BOTH_LENGTHS(BM_MemcpyFloor);
DORVEL_BOTH_LENGTHS(BM_CopyRecordingOut);
DORVEL_BOTH_LENGTHS(BM_EncodeTranscribe);
DORVEL_BOTH_LENGTHS(BM_DecodeTranscribe);
DORVEL_BOTH_LENGTHS(BM_SocketPairRoundTrip)->UseRealTime();

// The round trip against the goal and against its memcpy floor.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::string what = name.substr(0, slash), seconds = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
      const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, ms
      if (what == "BM_MemcpyFloor") floor_ms_[seconds] = ms;
      if (what != "BM_SocketPairRoundTrip") continue;
      const auto floor = floor_ms_.find(seconds);
      const auto cpu = run.counters.find("sender_cpu_ms");
      std::printf("summary: %s: %s\n",
          fmt::format("goal our own part of a {} s request (copy out, frame, socket pair, decode, reply) under {} ms",
                      seconds, kGoalMs).c_str(),
          fmt::format("{} ({:.2f} ms wall, sender's CPU {:.2f} ms; {:.1f}x a plain memcpy of the same bytes, {:.3f} ms)",
                      ms < kGoalMs ? "met" : "not met", ms, cpu == run.counters.end() ? 0.0 : cpu->second.value,
                      floor == floor_ms_.end() ? 0.0 : ms / floor->second,
                      floor == floor_ms_.end() ? 0.0 : floor->second).c_str());
      std::fflush(stdout);
    }
  }

 private:
  std::map<std::string, double> floor_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
