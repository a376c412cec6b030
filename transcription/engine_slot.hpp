#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/poison_mutex.hpp"
#include "transcription/engine_process.hpp"

namespace dorvel {

// The one resident engine, kept in its slot and reused while requests keep
// asking for the same model file, GPU setting and language. Emptying the
// slot kills the engine, even while a transcription still holds it (that
// transcription then fails and falls back).
class ResidentEngine {
 public:
  ResidentEngine(std::shared_ptr<EngineProcess> process, std::filesystem::path model_file, std::string language,
                 bool use_gpu)
      : process_(std::move(process)), model_file_(std::move(model_file)), language_(std::move(language)), use_gpu_(use_gpu) {}
  ResidentEngine(ResidentEngine&&) = default;
  ResidentEngine& operator=(ResidentEngine&&) = delete;
  ~ResidentEngine() {
    if (process_) process_->terminate();
  }

  const std::shared_ptr<EngineProcess>& process() const { return process_; }
  const std::filesystem::path& model_file() const { return model_file_; }
  const std::string& language() const { return language_; }
  bool use_gpu() const { return use_gpu_; }
  bool serves(const std::filesystem::path& model_file, bool use_gpu, const std::string& language) const {
    return model_file_ == model_file && use_gpu_ == use_gpu && language_ == language;
  }

 private:
  std::shared_ptr<EngineProcess> process_;
  std::filesystem::path model_file_;
  std::string language_;  // "en" or "uk"
  bool use_gpu_ = true;
};

inline constexpr const char* kEngineLockPoisoned = "Whisper server lock was poisoned";

// Empty until the first dictation or warm-up starts an engine, and again
// once it exits or is released after a while unused.
using EngineSlot = PoisonMutex<std::optional<ResidentEngine>>;

}  // namespace dorvel
