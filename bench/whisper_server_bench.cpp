// Why the application keeps a whisper-server running: a warm server request
// against a whisper-cli run on the same 5 s WAV, with a synthetic model of the
// real "tiny" model's size, measured side by side. Needs the whisper.cpp
// programs that scripts/whisper-cpp.sh builds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include "audio/samples.hpp"
#include "core/app_handle.hpp"
#include "models/model_files.hpp"
#include "tools/synthetic_model.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/http_client.hpp"
#include "transcription/server_manager.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 5;

double seconds_of(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Cleanup {
  fs::path dir;
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

}  // namespace

int main() {
  dorvel::AppPaths paths = dorvel::AppPaths::standard();
  const fs::path dir = fs::temp_directory_path() / "dorvel-whisper-server-bench";
  Cleanup cleanup{dir};
  paths.app_data_dir = dir / "data";
  dorvel::AppHandle app(paths, nullptr);
  const fs::path whisper_dir = dorvel::whisper_cpp_dir(app);
  if (!fs::exists(whisper_dir / "build/bin/whisper-server") || !fs::exists(whisper_dir / "build/bin/whisper-cli")) {
    std::fprintf(stderr, "whisper.cpp programs missing in %s/build/bin; run scripts/whisper-cpp.sh\n", whisper_dir.c_str());
    return 1;
  }

  // The installed-model location, so both roads resolve the same file.
  const fs::path model = dir / "data" / "models" / "ggml-small.bin";
  fs::create_directories(model.parent_path());
  dorvel::tools::SyntheticModelOptions tiny{.n_state = 384, .n_head = 6, .n_layer = 4, .answer_text = " Hello world."};
  if (auto written = dorvel::tools::write_synthetic_model(model, tiny); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::vector<float> speech(5 * 16000);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    speech[i] = 0.1f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / 16000.0f);
  }
  const fs::path wav = dir / "five-seconds.wav";
  if (auto written = dorvel::write_mono_wav(wav, speech); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }

  std::optional<dorvel::WhisperServer> slot;
  std::expected<dorvel::WhisperEndpoint, std::string> endpoint;
  double cold_start = seconds_of([&] { endpoint = dorvel::ensure_whisper_server(slot, whisper_dir, model, false, "en"); });
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  (void)dorvel::request_server_transcription(*endpoint, wav, "en", "");  // first request warms the caches

  std::vector<double> server_times, cli_times;
  for (int round = 0; round < kRounds; ++round) {
    std::expected<std::string, std::string> served;
    server_times.push_back(seconds_of([&] { served = dorvel::request_server_transcription(*endpoint, wav, "en", ""); }));
    std::expected<dorvel::TranscriptionOutcome, std::string> cli;
    cli_times.push_back(seconds_of([&] { cli = dorvel::transcribe_audio_path(app, wav, "fast", false, "en", ""); }));
    if (!served || !cli || *served != cli->transcript) {
      std::fprintf(stderr, "the two roads disagree: %s / %s\n", served ? served->c_str() : served.error().c_str(),
                   cli ? cli->transcript.c_str() : cli.error().c_str());
      return 1;
    }
  }
  const double server_s = median(server_times), cli_s = median(cli_times);
  std::printf("whisper-server cold start to healthy (tiny-sized model): %.3f s\n", cold_start);
  std::printf("warm whisper-server request, 5 s WAV: %.3f s (median of %d)\n", server_s, kRounds);
  std::printf("whisper-cli run, same WAV and model:  %.3f s (median of %d)\n", cli_s, kRounds);
  std::printf("speed-up of the warm server over whisper-cli: %.2fx\n", cli_s / server_s);
  return 0;
}
