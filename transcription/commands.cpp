/*
 * Connects the warm-up and file transcription commands to the dispatcher. Each handler reads its
 * arguments through the shared readers, which stop at the first error, and then hands the values
 * to the function that does the work. Errors travel back as strings in std::expected.
 */
#include "transcription/commands.hpp"

#include "core/dispatcher.hpp"
#include "transcription/transcribe_file.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

namespace {

// modelMode, useGpu and language: what a warm-up needs, and a transcription
// before its prompt.
std::expected<TranscriptionChoice, std::string> read_engine_choice(const CommandArgs& args) {
  auto model_key = args.required_string("modelMode");
  if (!model_key) return std::unexpected(model_key.error());
  auto use_gpu = args.required_bool("useGpu");
  if (!use_gpu) return std::unexpected(use_gpu.error());
  auto language = args.required_string("language");
  if (!language) return std::unexpected(language.error());
  // The prompt stays empty here; read_transcription_choice fills it in.
  return TranscriptionChoice{std::move(*model_key), *use_gpu, std::move(*language), {}};
}

}  // namespace

std::expected<TranscriptionChoice, std::string> read_transcription_choice(const CommandArgs& args) {
  auto choice = read_engine_choice(args);
  if (!choice) return choice;
  auto prompt = args.required_string("prompt");
  if (!prompt) return std::unexpected(prompt.error());
  choice->prompt = std::move(*prompt);
  return choice;
}

void register_transcription_commands(Dispatcher& dispatcher, WhisperServerSlot& server, RecordingSlot& recording) {
  // The handlers keep references to server and recording, so both must live as long as the
  // dispatcher can call them.
  dispatcher.add("warmup_model", CommandMode::Sync, [&server, &recording](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    auto choice = read_engine_choice(args);
    if (!choice) return std::unexpected(choice.error());
    // The strings are given away here, so choice must not be relied on after this call.
    if (auto started = start_selected_model_warmup(app, server, recording, std::move(choice->model_key), choice->use_gpu,
                                                   std::move(choice->language));
        !started) {
      return std::unexpected(started.error());
    }
    return nullptr;
  });

  dispatcher.add("transcribe_file", CommandMode::Sync, [&server](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    // audioPath is read before the engine choice, so when both are bad the error is about the
    // path.
    auto audio_path = args.required_string("audioPath");
    if (!audio_path) return std::unexpected(audio_path.error());
    auto choice = read_transcription_choice(args);
    if (!choice) return std::unexpected(choice.error());
    auto response = transcribe_file(app, server, *audio_path, choice->model_key, choice->use_gpu, choice->language,
                                    choice->prompt);
    if (!response) return std::unexpected(response.error());
    return to_json(*response);
  });
}

}  // namespace dorvel
