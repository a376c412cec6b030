#include "transcription/vocabulary_prompt.hpp"

#include <algorithm>
#include <set>

#include "core/letters.hpp"
#include "core/text.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

namespace {

std::u32string folded(std::string_view word) {
  std::u32string out;
  for (const CodePoint& point : code_points(word)) out += to_lower_letter(point.code);
  return out;
}

}  // namespace

ComposedPrompt compose_prompt(std::string_view prompt, std::span<const std::string> vocabulary) {
  ComposedPrompt composed;
  // The words that fit, in list order, each once.
  std::vector<std::string> words;
  std::set<std::u32string> seen;
  std::size_t length = 0;
  for (const auto& entry : vocabulary) {
    std::string word(trim(entry));
    if (word.empty() || !seen.insert(folded(word)).second) continue;
    const std::size_t cost = word.size() + 2;  // with ", " or the final "."
    if (length + cost > kMaxVocabularyPromptBytes) {
      composed.not_written.push_back(std::move(word));
      continue;
    }
    length += cost;
    words.push_back(std::move(word));
  }
  std::string full(trim(prompt));
  std::vector<std::size_t> offsets(words.size());
  if (!words.empty()) {
    if (!full.empty()) full += ' ';
    for (std::size_t i = words.size(); i-- > 0;) {
      offsets[i] = full.size();
      full += words[i];
      full += i == 0 ? (words[i].ends_with('.') ? "" : ".") : ", ";
    }
  }
  // A prompt past what any model takes loses its start; the words at its
  // end are never reached.
  composed.text = bounded_prompt(full);
  const std::size_t cut = full.size() - composed.text.size();
  for (std::size_t i = 0; i < words.size(); ++i) composed.terms.push_back({std::move(words[i]), offsets[i] - cut});
  return composed;
}

std::vector<std::string> vocabulary_left_out(const ComposedPrompt& prompt,
                                             std::optional<std::uint32_t> prompt_bytes_used) {
  std::vector<std::string> out;
  if (prompt_bytes_used) {
    const std::size_t kept_from = prompt.text.size() - std::min<std::size_t>(*prompt_bytes_used, prompt.text.size());
    for (const auto& term : prompt.terms) {
      if (term.offset < kept_from) out.push_back(term.word);
    }
  }
  out.insert(out.end(), prompt.not_written.begin(), prompt.not_written.end());
  return out;
}

}  // namespace dorvel
