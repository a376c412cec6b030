#include "storage/persisted_state.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

// The fallback "quality" used by the sanitizer has to stay in this list, or a sanitized state
// would hold a preset that the list does not permit.
constexpr std::array<std::string_view, 5> kPresets = {"cool", "quality", "balanced", "maxAccuracy", "balancedPlus"};
constexpr std::array<std::string_view, 3> kStoredModes = {"clean", "email", "bullets"};

// The match is exact and case-sensitive: "Clean" is not found in kStoredModes and so ends up as
// the default mode.
template <class List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::expected<std::optional<std::string>, std::string> optional_string(const JsonValue* value) {
  if (value == nullptr || value->kind == JsonValue::Kind::Null) return std::optional<std::string>{};
  DORVEL_TRY_LET(auto text, json_as_string(*value));
  return std::optional<std::string>(std::move(text));
}

// Reads one field with `read`, or reports it missing when `required`.
template <class T, class Read>
std::expected<void, std::string> read_field(const JsonObjectReader& object, std::string_view name, bool required,
                                            T& out, Read read) {
  DORVEL_TRY_LET(const JsonValue* field, object.field(name));
  if (field == nullptr) {
    if (required) return std::unexpected(object.missing_field(name));
    return {};
  }
  DORVEL_TRY_LET(auto value, read(*field));
  out = std::move(value);
  return {};
}

std::expected<PersistedTranscriptHistoryItem, std::string> decode_history_item(const JsonValue& value) {
  DORVEL_TRY_LET(auto object, JsonObjectReader::open(value, "struct PersistedTranscriptHistoryItem"));
  PersistedTranscriptHistoryItem item;
  DORVEL_TRY(read_field(object, "id", true, item.id, json_as_u64));
  DORVEL_TRY(read_field(object, "text", true, item.text, json_as_string));
  DORVEL_TRY(read_field(object, "createdAt", true, item.created_at, json_as_u64));
  DORVEL_TRY(read_field(object, "presetLabel", true, item.preset_label, json_as_string));
  DORVEL_TRY(read_field(object, "durationMs", true, item.duration_ms, json_as_u64));
  for (auto [name, target] : {std::pair{"targetApp", &item.target_app},
                              {"targetBundleId", &item.target_bundle_id},
                              {"preset", &item.preset}}) {
    DORVEL_TRY_LET(const JsonValue* field, object.field(name));
    DORVEL_TRY_LET(auto text, optional_string(field));
    *target = std::move(text);
  }
  return item;
}

std::expected<std::vector<PersistedTranscriptHistoryItem>, std::string> decode_history(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::Array) return std::unexpected(json_type_error(value, "a sequence"));
  std::vector<PersistedTranscriptHistoryItem> items;
  items.reserve(value.items.size());
  for (const auto& entry : value.items) {
    DORVEL_TRY_LET(auto item, decode_history_item(entry));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::string default_dictation_mode() { return "clean"; }

PersistedAppState sanitize_persisted_state(PersistedAppState state) {
  if (!contains(kPresets, state.preset)) state.preset = "quality";
  if (!contains(kStoredModes, state.dictation_mode)) state.dictation_mode = default_dictation_mode();
  if (state.language) {
    std::string normalized = to_ascii_lower(trim(*state.language));
    state.language = (normalized == "en" || normalized == "uk") ? std::optional(normalized) : std::nullopt;
  }
  std::vector<PersistedTranscriptHistoryItem> kept;
  for (auto& item : state.history) {
    if (kept.size() == kHistoryLimit) break;
    // A key this version does not know says nothing; the label stays.
    if (item.preset && !contains(kPresets, *item.preset)) item.preset.reset();
    if (!is_blank(item.text)) kept.push_back(std::move(item));
  }
  state.history = std::move(kept);
  if (state.model_idle_minutes && (*state.model_idle_minutes == 0 || *state.model_idle_minutes > kMaxModelIdleMinutes)) {
    state.model_idle_minutes.reset();
  }
  return state;
}

std::expected<PersistedAppState, std::string> decode_persisted_state(const JsonValue& value) {
  DORVEL_TRY_LET(auto object, JsonObjectReader::open(value, "struct PersistedAppState"));
  PersistedAppState state;
  state.dictation_mode = default_dictation_mode();
  DORVEL_TRY(read_field(object, "preset", true, state.preset, json_as_string));
  DORVEL_TRY(read_field(object, "dictationMode", false, state.dictation_mode, json_as_string));
  DORVEL_TRY(read_field(object, "language", false, state.language,
                        [](const JsonValue& v) { return optional_string(&v); }));
  DORVEL_TRY(read_field(object, "submitAfterPaste", false, state.submit_after_paste, json_as_bool));
  // Files written before the option existed load with it off.
  DORVEL_TRY(read_field(object, "keepClipboard", false, state.keep_clipboard, json_as_bool));
  DORVEL_TRY(read_field(object, "prompt", true, state.prompt, json_as_string));
  DORVEL_TRY(read_field(object, "history", true, state.history, decode_history));
  DORVEL_TRY(read_field(object, "onboardingComplete", false, state.onboarding_complete, json_as_bool));
  DORVEL_TRY(read_field(object, "installId", false, state.install_id,
                        [](const JsonValue& v) { return optional_string(&v); }));
  DORVEL_TRY(read_field(object, "startAtLogin", false, state.start_at_login, json_as_bool));
  DORVEL_TRY(read_field(object, "modelIdleMinutes", false, state.model_idle_minutes,
                        [](const JsonValue& v) -> std::expected<std::optional<std::uint64_t>, std::string> {
                          if (v.kind == JsonValue::Kind::Null) return std::nullopt;
                          DORVEL_TRY_LET(auto minutes, json_as_u64(v));
                          return minutes;
                        }));
  DORVEL_TRY(read_field(object, "showLiveWords", false, state.show_live_words, json_as_bool));
  return state;
}

Json encode_persisted_state(const PersistedAppState& state) {
  Json out;
  out["preset"] = state.preset;
  out["dictationMode"] = state.dictation_mode;
  if (state.language) out["language"] = *state.language;
  out["submitAfterPaste"] = state.submit_after_paste;
  out["keepClipboard"] = state.keep_clipboard;
  out["prompt"] = state.prompt;
  out["history"] = Json::array();
  for (const auto& item : state.history) {
    Json entry;
    entry["id"] = item.id;
    entry["text"] = item.text;
    entry["createdAt"] = item.created_at;
    entry["presetLabel"] = item.preset_label;
    entry["durationMs"] = item.duration_ms;
    entry["targetApp"] = optional_json(item.target_app);
    entry["targetBundleId"] = optional_json(item.target_bundle_id);
    if (item.preset) entry["preset"] = *item.preset;
    out["history"].push_back(std::move(entry));
  }
  out["onboardingComplete"] = state.onboarding_complete;
  if (state.install_id) out["installId"] = *state.install_id;
  out["startAtLogin"] = state.start_at_login;
  if (state.model_idle_minutes) out["modelIdleMinutes"] = *state.model_idle_minutes;
  out["showLiveWords"] = state.show_live_words;
  return out;
}

}  // namespace dorvel
