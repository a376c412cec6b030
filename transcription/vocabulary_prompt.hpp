#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// The user's vocabulary is written at most this long into a prompt: the
// engine reads no more than the last 4 KiB of a prompt, and no model's
// budget (at most 224 tokens) reaches back that far.
inline constexpr std::size_t kMaxVocabularyPromptBytes = 4096;

// The prompt a transcription gives the engine: the interface's prompt (the
// custom prompt and the mode's hint), then the user's words as a list, the
// first of the list last. The engine keeps a prompt's end when the whole is
// longer than the model's budget, so what gives way first is the start of
// the custom prompt, then the words at the end of the user's list.
struct ComposedPrompt {
  std::string text;
  struct Term {
    std::string word;
    std::size_t offset;  // where it begins in `text`
  };
  std::vector<Term> terms;
  // Words past kMaxVocabularyPromptBytes, in list order.
  std::vector<std::string> not_written;
};

// Without words, the prompt is bounded_prompt's. Words given twice (in any
// case) are written once.
ComposedPrompt compose_prompt(std::string_view prompt, std::span<const std::string> vocabulary);

// The words the model was not given, in list order: those not written, and
// those the engine cut off (it kept the last `prompt_bytes_used` bytes).
// Without the engine's answer, only those not written.
std::vector<std::string> vocabulary_left_out(const ComposedPrompt& prompt,
                                             std::optional<std::uint32_t> prompt_bytes_used);

}  // namespace dorvel
