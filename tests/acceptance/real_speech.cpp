#include "tests/acceptance/real_speech.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel::testing {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

nlohmann::json manifest(const std::filesystem::path& corpus) {
  std::ifstream in(corpus / "manifest.json");
  return nlohmann::json::parse(in, nullptr, false);
}

SpeechClip to_clip(const nlohmann::json& entry, const std::filesystem::path& corpus) {
  return {entry["id"], entry.value("language", ""), entry.value("text", ""), corpus / entry["path"].get<std::string>(),
          entry.value("duration", 0.0)};
}

// Code points of a UTF-8 text, decoded leniently (the texts are valid).
std::u32string code_points(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t point = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    out.push_back(point);
    i += extra + 1;
  }
  return out;
}

char32_t folded(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= U'А' && c <= U'Я') return c + 32;
  if (c == U'І') return U'і';
  if (c == U'Ї') return U'ї';
  if (c == U'Є') return U'є';
  if (c == U'Ґ') return U'ґ';
  if (c == U'’' || c == U'ʼ' || c == U'`' || c == U'\'') return U'\'';
  return c;
}

bool is_letter_or_digit(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= 0x400 && c <= 0x4FF) || c == U'\'';
}

std::u32string normalised(const std::string& text) {
  std::u32string in = code_points(text);
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = folded(in[i]);
    const bool inner_dot = c == U'.' && i > 0 && i + 1 < in.size() && is_letter_or_digit(folded(in[i - 1])) &&
                           is_letter_or_digit(folded(in[i + 1]));
    if (is_letter_or_digit(c) || inner_dot) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != U' ') {
      out.push_back(U' ');
    }
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> real_speech_missing() {
  if (auto why = env("DORVEL_REAL_SPEECH_UNAVAILABLE")) return "Real speech is not available: " + *why;
  auto model = env("DORVEL_TEST_TINY_MODEL");
  auto corpus = env("DORVEL_TEST_SPEECH");
  if (model && corpus && std::filesystem::exists(*model) && std::filesystem::exists(*corpus + "/manifest.json")) {
    return std::nullopt;
  }
  // The test command always names them; a missing one there is a fault.
  if (desktop_required()) {
    ADD_FAILURE() << "DORVEL_TEST_TINY_MODEL and DORVEL_TEST_SPEECH must name the tiny model and the speech corpus";
  }
  return "Real speech is not set up: run scripts/fetch-test-models.sh --only tiny and scripts/make-speech-corpus.sh "
         "--subset tests, and name them in DORVEL_TEST_TINY_MODEL and DORVEL_TEST_SPEECH";
}

const RealSpeech& real_speech() {
  static const RealSpeech speech{env("DORVEL_TEST_TINY_MODEL").value_or(""), env("DORVEL_TEST_SPEECH").value_or("")};
  return speech;
}

SpeechClip RealSpeech::clip(const std::string& id) const {
  const auto listed = manifest(corpus);  // held here: the loop reads inside it
  for (const auto& entry : listed["clips"]) {
    if (entry["id"] == id) return to_clip(entry, corpus);
  }
  ADD_FAILURE() << "the speech corpus has no clip " << id;
  return {};
}

std::vector<SpeechClip> RealSpeech::non_speech() const {
  std::vector<SpeechClip> clips;
  const auto listed = manifest(corpus);
  for (const auto& entry : listed["clips"]) {
    if (entry["kind"] == "nonspeech") clips.push_back(to_clip(entry, corpus));
  }
  if (clips.empty()) ADD_FAILURE() << "the speech corpus has no non-speech clips";
  return clips;
}

Passage RealSpeech::passage(const std::string& voice, const std::string& variant, double seconds) const {
  Passage passage;
  const auto listed = manifest(corpus);
  for (const auto& entry : listed["clips"]) {
    const auto tags = entry.value("tags", nlohmann::json::array());
    const bool short_sentence = std::find(tags.begin(), tags.end(), "short") != tags.end();
    if (entry.value("voice", "") == voice && entry.value("variant", "") == variant && short_sentence) {
      passage.sentences.push_back(to_clip(entry, corpus));
    }
  }
  std::sort(passage.sentences.begin(), passage.sentences.end(),
            [](const SpeechClip& a, const SpeechClip& b) { return a.id < b.id; });
  if (passage.sentences.size() < 2) {
    ADD_FAILURE() << "the speech corpus has fewer than two short sentences of " << voice << " in " << variant;
    return passage;
  }
  double speech = 0;
  for (const auto& sentence : passage.sentences) {
    speech += sentence.seconds;
    passage.text += (passage.text.empty() ? "" : " ") + sentence.text;
  }
  // The pauses fill the passage to its length; never shorter than a second,
  // well over the half second at which a piece is cut.
  const double pause = std::max(1.0, (seconds - speech) / static_cast<double>(passage.sentences.size() - 1));
  passage.pause = std::chrono::milliseconds(static_cast<long>(pause * 1000));
  passage.seconds = speech + pause * static_cast<double>(passage.sentences.size() - 1);
  return passage;
}

double character_error_rate(const std::string& reference, const std::string& hypothesis) {
  const std::u32string ref = normalised(reference);
  const std::u32string hyp = normalised(hypothesis);
  if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

double tiny_error_bound(const std::string& language) { return language == "uk" ? 0.6 : 0.2; }

}  // namespace dorvel::testing
