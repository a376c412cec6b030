#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "core/json_document.hpp"

namespace dorvel {

inline constexpr const char* kDefaultPrompt =
    "Українська диктовка. Технічні терміни: застосунок, macOS, Windows, Tauri, Rust, Whisper, whisper.cpp, GitHub, "
    "API, pull request, Large V3 Turbo.";
inline constexpr std::size_t kHistoryLimit = 10;
// The longest a model may be kept loaded while unused: a day.
inline constexpr std::uint64_t kMaxModelIdleMinutes = 24 * 60;

struct PersistedTranscriptHistoryItem {
  std::uint64_t id = 0;
  std::string text;
  std::uint64_t created_at = 0;
  std::string preset_label;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  // The preset's key, so the label can be shown in whatever language the
  // interface speaks later; entries written before it have the label only.
  std::optional<std::string> preset;
  bool operator==(const PersistedTranscriptHistoryItem&) const = default;
};

struct PersistedAppState {
  std::string preset = "quality";
  std::string dictation_mode = "clean";
  std::optional<std::string> language;
  bool submit_after_paste = false;
  // Put the clipboard's earlier contents back after each paste.
  bool keep_clipboard = false;
  std::string prompt = kDefaultPrompt;
  std::vector<PersistedTranscriptHistoryItem> history;
  bool onboarding_complete = false;
  std::optional<std::string> install_id;
  // Added after the first release: files written before it load as off.
  bool start_at_login = false;
  // How long the speech engine keeps the model loaded after it was last
  // used; absent: the built-in default.
  std::optional<std::uint64_t> model_idle_minutes;
  // The overlay shows the words heard so far while the user speaks; files
  // written before the option existed load with it on.
  bool show_live_words = true;
  bool operator==(const PersistedAppState&) const = default;
};

std::string default_dictation_mode();

// Normalises a record so that only known values reach the program or the disk.
PersistedAppState sanitize_persisted_state(PersistedAppState state);

// Reads the record from a parsed document; errors carry line and column when
// the value has them ("missing field `prompt` at line 9 column 1").
std::expected<PersistedAppState, std::string> decode_persisted_state(const JsonValue& value);

// The record as JSON, keys in file order; absent language and installId are
// left out, absent target fields are written as null.
Json encode_persisted_state(const PersistedAppState& state);

}  // namespace dorvel
