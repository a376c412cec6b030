#include "transcription/speech_gate.hpp"

#include <fmt/format.h>

#include "audio/recording_errors.hpp"
#include "core/text.hpp"

namespace dorvel {

namespace {
constexpr std::size_t kSuspiciousMaxWords = 2;
constexpr float kSuspiciousRms = 0.0036f;
constexpr std::size_t kSuspiciousSpeechWindows = 5;
constexpr float kSuspiciousActive = 0.032f;
}  // namespace

bool passes_speech_gate(const AudioStats& stats) {
  return stats.rms >= kSpeechMinRms && stats.window_rms >= kSpeechMinWindowRms && stats.active >= kSpeechMinActive &&
         stats.speech_windows >= kSpeechMinWindows;
}

namespace {
std::string stats_text(const AudioStats& stats) {
  return fmt::format("rms {:.6f}, peak {:.6f}, window_rms {:.6f}, active {:.4f}, speech_windows {}", stats.rms,
                     stats.peak, stats.window_rms, stats.active, stats.speech_windows);
}
}  // namespace

std::string no_speech_detected_message(std::string_view device, const AudioStats& stats) {
  return fmt::format(
      "NO_SPEECH: No speech detected from {}. The microphone stream produced audio buffers, but the signal did not look "
      "like speech ({}). {}",
      device, stats_text(stats), recording_errors::kInputDeviceRemedy);
}

std::string no_speech_in_file_message(const std::filesystem::path& file, const AudioStats& stats) {
  return fmt::format("NO_SPEECH: No speech detected in {}: the file holds no sound that looks like speech ({}).",
                     printable_excerpt(file.filename().string(), 255), stats_text(stats));
}

// Two words from a window with rms 0.003 are doubted: the gate's 0.0018 is met but 0.0036 is not.
// Three words are never doubted, whatever the figures.
bool is_suspicious_window_text(std::string_view trimmed_text, const AudioStats& stats) {
  if (trimmed_text.empty()) return true;
  return count_words(trimmed_text) <= kSuspiciousMaxWords &&
         (stats.rms < kSuspiciousRms || stats.speech_windows < kSuspiciousSpeechWindows || stats.active < kSuspiciousActive);
}

}  // namespace dorvel
