#include "transcription/transcribe_cli.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/presets.hpp"
#include "transcription/transcribe_file.hpp"

namespace dorvel {

namespace {

constexpr const char* kTranscribeHelp =
    "Transcribes a WAV file (16-bit or float PCM, any rate and channel count) the way a\n"
    "dictation is transcribed, and prints the text.\n"
    "\n"
    "  --model KEY        max, quality, medium or fast (default: the saved preset's model)\n"
    "  --language en|uk   the spoken language (default: the saved language, else uk)\n"
    "  --cpu              do not use the GPU (default: as the saved preset says)\n"
    "  --prompt TEXT      initial prompt for the model (default: the saved custom prompt)\n"
    "  --live             transcribe it the way a dictation is transcribed while it is made:\n"
    "                     cut at its pauses, piece by piece, each with the text before it\n"
    "  --json             print the whole result as JSON instead of the text (with --live:\n"
    "                     and each piece: its samples at 16 kHz, its text, the engine's time)\n";

int usage_error(std::string_view message) {
  std::string text = fmt::format("{}\n{}", message, kTranscribeUsage);
  std::fputs(text.c_str(), stderr);
  return 2;
}

}  // namespace

int run_transcribe_cli(const AppHandle& app, EngineSlot& engine, const TranscriptionSetup& setup,
                       std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  bool cpu = false;
  bool json = false;
  bool live = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = std::string(args[++i]);
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kTranscribeUsage, stdout);
      std::fputs(kTranscribeHelp, stdout);
      return 0;
    } else if (arg == "--model") {
      if (!value(model)) return usage_error("--model needs a model key");
    } else if (arg == "--language") {
      if (i + 1 >= args.size()) return usage_error("--language needs en or uk");
      std::string_view spoken = args[++i];
      if (spoken != "en" && spoken != "uk") return usage_error(fmt::format("Unsupported language: {}", printable_excerpt(spoken)));
      language = std::string(spoken);
    } else if (arg == "--prompt") {
      if (!value(prompt)) return usage_error("--prompt needs a text");
    } else if (arg == "--cpu") {
      cpu = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--live") {
      live = true;
    } else if (arg.starts_with("--") || file) {
      return usage_error(fmt::format("Unexpected argument: {}", printable_excerpt(arg)));
    } else {
      file = std::string(arg);
    }
  }
  if (!file) return usage_error("Which file? Give the path of a WAV file.");

  // Whatever the interface would use, so the terminal gives the same result.
  PersistedAppState saved = load_app_state(app).value_or(PersistedAppState{});
  PresetModel preset = preset_model(saved.preset);
  const std::string model_key = model.value_or(preset.model_key);
  const bool use_gpu = !cpu && preset.use_gpu;
  const std::string spoken = language.value_or(saved.language.value_or("uk"));
  const std::string initial_prompt = prompt.value_or(std::string(trim(saved.prompt)));

  // A relative path means the caller's working directory here, not the checkout.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(*file, error);
  if (error) path = *file;

  auto response =
      transcribe_file(app, engine, setup, path, TranscriptionChoice{model_key, use_gpu, spoken, initial_prompt, live});
  if (!response) {
    std::string text = response.error() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);  // all of it, also past a NUL
    return 1;
  }
  if (json) {
    Json reply = to_json(*response);
    // Where a live transcription cut the file, so that what happened at
    // each cut can be measured against the whole file's transcript.
    if (live) {
      Json pieces = Json::array();
      for (const auto& piece : response->pieces) {
        pieces.push_back(Json{{"begin_sample", piece.begin},
                              {"end_sample", piece.end},
                              {"text", piece.text},
                              {"engine_ms", piece.engine_ms}});
      }
      reply["pieces"] = std::move(pieces);
    }
    std::string out = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  std::string out = response->transcript + "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace dorvel
