#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/executable.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "models/model_files.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/sidecars.hpp"

namespace dorvel {

namespace {
// whisper-cli prints the transcript and its progress; far more than this is
// not a transcript.
constexpr std::size_t kMaxCliOutputBytes = 16 * 1024 * 1024;
}  // namespace

// Keeps the text after the first ']' of each line that starts with '[', so "[00:00 --> 00:02]
// Hello" gives "Hello", and joins the texts with newlines. Once one such line has text, lines
// without a bracket are dropped as progress or logging.
std::string extract_transcript(std::string_view output) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The test is <= because start equals the size after a final newline, where substr still gives
  // an empty view. The last round sets start to size + 1, which ends the loop.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = trim(line);
    std::size_t close = trimmed.find(']');
    if (trimmed.starts_with('[') && close != std::string_view::npos) {
      std::string_view text = trim(trimmed.substr(close + 1));
      if (!text.empty()) pieces.push_back(text);
    }
    start = end + 1;
  }
  // Without any bracketed text the output is taken as a plain transcript.
  if (pieces.empty()) return std::string(trim(output));
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += pieces[i];
  }
  return joined;
}

std::expected<TranscriptionOutcome, std::string> transcribe_audio_path(const AppHandle& app, const TranscriptionSetup& setup,
                                                                       const std::filesystem::path& wav_path,
                                                                       std::string_view model_key, bool use_gpu,
                                                                       std::string_view language, std::string_view prompt,
                                                                       std::optional<Deadline> deadline) {
  const Deadline until = deadline.value_or(std::chrono::steady_clock::now() + setup.limits.transcription);
  const auto whisper_dir = whisper_cpp_dir(app);
  const std::string normalized = normalize_transcription_language(language);
  if (!path_has_metadata(wav_path)) return std::unexpected(fmt::format("Audio file does not exist: {}", wav_path.string()));

  // The installed sidecar first, like whisper-server: an installed
  // application has no development build, and without this its fallback
  // would never run.
  const auto exe_dir = executable_dir();
  std::optional<std::filesystem::path> found;
  for (const auto& candidate : sidecar_candidates(kWhisperCliProgram, exe_dir, whisper_dir)) {
    if (path_has_metadata(candidate)) {
      found = candidate;
      break;
    }
  }
  if (!found) {
    if (auto dev = dev_program_path(whisper_dir, kWhisperCliProgram)) {
      return std::unexpected(fmt::format("whisper-cli was not found at {}. Build whisper.cpp first.", dev->string()));
    }
    return std::unexpected(fmt::format("whisper-cli was not found at {}. Reinstall Dorvel.",
                                       (exe_dir.value_or(".") / kWhisperCliProgram).string()));
  }
  const auto& program = *found;
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, model_key));
  if (!path_has_metadata(model_file)) return std::unexpected(fmt::format("Model file does not exist: {}", model_file.string()));

  std::vector<std::string> args;
  if (!use_gpu) args.push_back("-ng");
  args.insert(args.end(), {"-l", normalized, "-m", model_file.string(), "-f", wav_path.string()});
  if (!is_blank(prompt)) {
    args.push_back("--prompt");
    args.push_back(std::string(prompt));
  }

  SpawnOptions options;
  options.argv.push_back(program.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = whisper_dir.empty() ? program.parent_path() : whisper_dir;
  options.stdin_mode = Stdio::Null;
  std::string command = fmt::format("{} {}", program.string(), shellish_args(args));
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return std::unexpected(fmt::format("whisper-cli was not run: the transcription's time limit was reached\n\nCommand:\n{}", command));
  }
  // A hung whisper-cli must not hold the command thread, and every command
  // queued behind it, for ever.
  auto output = ChildProcess::run(options, RunLimits{.time_limit = left, .max_output_bytes = kMaxCliOutputBytes});
  if (!output) return std::unexpected(fmt::format("Failed to run whisper-cli: {}", output.error()));

  const std::string out = utf8_lossy(output->stdout_bytes);
  const std::string err = utf8_lossy(output->stderr_bytes);
  if (output->stopped_because) {
    return std::unexpected(fmt::format("whisper-cli {} and was stopped\n\nCommand:\n{}\n\nstderr:\n{}\n\nstdout:\n{}",
                                       *output->stopped_because, command, err, out));
  }
  if (!output->status.success()) {
    return std::unexpected(fmt::format("whisper-cli failed with status {}\n\nCommand:\n{}\n\nstderr:\n{}\n\nstdout:\n{}",
                                       output->status.describe(), command, err, out));
  }
  return TranscriptionOutcome{extract_transcript(out), std::move(command)};
}

}  // namespace dorvel
