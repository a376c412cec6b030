#include "transcription/annotations.hpp"

#include "core/text.hpp"

namespace dorvel {

namespace {

// An annotation is short: a few words between brackets, on one line.
constexpr std::size_t kLongestAnnotation = 64;
constexpr std::size_t kMostAnnotationWords = 5;
constexpr std::string_view kMusicSigns[] = {"\u266a", "\u266b", "\U0001F3B5", "\U0001F3B6"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

WithoutAnnotations remove_sound_annotations(std::string_view transcript) {
  WithoutAnnotations out;
  std::string kept;
  kept.reserve(transcript.size());
  for (std::size_t i = 0; i < transcript.size();) {
    bool removed = false;
    for (std::string_view sign : kMusicSigns) {
      if (transcript.substr(i).starts_with(sign)) {
        out.removed.emplace_back(sign);
        i += sign.size();
        removed = true;
        break;
      }
    }
    if (removed) continue;
    const char open = transcript[i];
    // Standing on its own: brackets written against a word (a[i], f(x)) are
    // what the user said.
    const bool stands_alone = i == 0 || is_ascii_space(transcript[i - 1]) || transcript[i - 1] == ',' ||
                              transcript[i - 1] == '.' || transcript[i - 1] == '!' || transcript[i - 1] == '?';
    if ((open == '[' || open == '(') && stands_alone) {
      const char close = open == '[' ? ']' : ')';
      const std::size_t end = transcript.find_first_of(std::string{close, '[', '(', '\n'}, i + 1);
      const bool closes_alone = end != std::string_view::npos &&
                                (end + 1 == transcript.size() || is_ascii_space(transcript[end + 1]) ||
                                 std::string_view(",.!?").find(transcript[end + 1]) != std::string_view::npos);
      if (closes_alone && transcript[end] == close && end - i <= kLongestAnnotation) {
        std::string_view inside = transcript.substr(i + 1, end - i - 1);
        if (!is_blank(inside) && count_words(inside) <= kMostAnnotationWords) {
          out.removed.emplace_back(transcript.substr(i, end - i + 1));
          i = end + 1;
          continue;
        }
      }
    }
    kept += transcript[i++];
  }
  if (out.removed.empty()) {
    out.text = std::string(transcript);
    return out;
  }
  // What the annotations stood between keeps one space.
  std::string text;
  for (char c : kept) {
    if (is_ascii_space(c)) {
      if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += c == '\n' ? '\n' : ' ';
    } else {
      if (!text.empty() && text.back() == ' ' && (c == ',' || c == '.' || c == '!' || c == '?')) text.pop_back();
      text += c;
    }
  }
  out.text = std::string(trim(text));
  return out;
}

}  // namespace dorvel
