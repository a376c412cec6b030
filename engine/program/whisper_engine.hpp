#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.hpp"

struct whisper_context;
struct whisper_vad_context;

namespace dorvel::engine {

// One loaded model and what it takes to run it: the whisper.cpp context, the
// threads and device chosen at load.
class WhisperEngine {
 public:
  // Checks the model the descriptor refers to, then loads it with the
  // options of `load`. The descriptor is read from its start and not kept.
  static std::expected<std::unique_ptr<WhisperEngine>, Failure> load(int model_fd, const Load& load);
  // Voice activity detection from the model file that `path` opens (the
  // descriptor's /proc path); false when it cannot be loaded.
  bool load_vad(const std::string& path);
  ~WhisperEngine();

  const Ready& ready() const { return ready_; }

  // Runs one transcription. Segments go to `on_segment` as whisper.cpp
  // decodes them; `abort` set by another thread stops the work within one
  // step of the computation.
  std::expected<Result, Failure> transcribe(const Transcribe& request, const std::function<void(Segment)>& on_segment,
                                            const std::atomic<bool>& abort);

  // The longest end of `text` that begins where a word begins and fits
  // `budget` tokens, and its token count.
  struct FittedPrompt {
    std::string text;
    std::uint32_t tokens = 0;
  };
  FittedPrompt fit_end(const std::string& text, std::uint32_t budget);

 private:
  WhisperEngine() = default;
  std::uint32_t count_tokens(const std::string& text);
  std::vector<int> tokenize(const std::string& text);
  whisper_context* context_ = nullptr;
  whisper_vad_context* vad_ = nullptr;
  std::string vad_path_;
  std::uint32_t threads_ = 1;
  Ready ready_;
};

}  // namespace dorvel::engine
