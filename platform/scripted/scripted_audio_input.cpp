/*
 * Stands in for an audio input by playing a prepared script, and reads 16-bit PCM WAV files into
 * samples. The current script is copied into each opened device and from there into its streams,
 * so set_script leaves those already open unchanged. play() registers its stream in Shared and
 * starts a thread that feeds the script's buffers to the data callback; deliver() and vanish() on
 * the input reach the registered stream. Where both locks are needed at once, Shared's is taken
 * before the stream's.
 */
#include "platform/scripted/scripted_audio_input.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace dorvel {

// Owned jointly by the input, its devices and their streams, so a stream can still deregister
// after the input is gone.
struct ScriptedAudioInput::Shared {
  std::mutex mutex;
  AudioScript script;
  // Not owning. The stream's destructor clears it under this mutex, so the pointer stays valid for
  // as long as a caller holds the lock.
  ScriptedInputStream* playing = nullptr;
  int open_streams = 0;
  int access_requests = 0;
};

// Callbacks run with the stream's own lock held, from its feeder thread or a
// test's deliver(); the destructor takes that lock, so none runs after it.
class ScriptedInputStream final : public InputStream {
 public:
  ScriptedInputStream(std::shared_ptr<ScriptedAudioInput::Shared> shared, AudioScript script, AnyDataCallback on_data,
                      ErrorCallback on_error)
      : shared_(std::move(shared)), script_(std::move(script)), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->open_streams;
  }

  // Setting closed_ wakes both a pausing feeder and a waiting wait_until_drained, which may be
  // holding Shared's mutex. The stream's lock must be released before the join, because the feeder
  // needs it to return.
  ~ScriptedInputStream() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake_.notify_all();
    }
    if (feeder_.joinable()) feeder_.join();
    std::lock_guard lock(shared_->mutex);
    // A stream played later may have taken the place; its registration must survive this one's
    // end.
    if (shared_->playing == this) shared_->playing = nullptr;
    --shared_->open_streams;
  }

  std::expected<void, std::string> play() override {
    // A scripted failure returns before registration, so the input's deliver() cannot reach this
    // stream.
    if (script_.play_error) return std::unexpected(*script_.play_error);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->playing = this;
    }
    feeder_ = std::thread([this] { feed(); });
    return {};
  }

  bool deliver(const ScriptedBuffer& buffer) {
    std::lock_guard lock(mutex_);
    return deliver_locked(buffer);
  }

  // gone_ is shared with the scripted loss in feed(), so the error callback runs at most once per
  // stream.
  bool vanish(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (closed_ || gone_) return false;
    gone_ = true;
    on_error_(error);
    return true;
  }

  // Returns false on timeout, or when the stream closes before the script has run out. The wait
  // gives up the lock, so the feeder can go on.
  bool wait_until_drained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [this] { return drained_ || closed_; });
    return drained_;
  }

 private:
  void feed() {
    std::unique_lock lock(mutex_);
    for (const auto& buffer : script_.buffers) {
      if (closed_) return;
      deliver_locked(buffer);
      // The pause releases the lock, letting deliver() or vanish() in between two buffers, and
      // closing cuts it short. It also follows the last buffer: three buffers at a pace of 10 ms
      // drain after at least 30 ms. Without a pace the lock is held for the whole script.
      if (script_.pace.count() > 0) wake_.wait_for(lock, script_.pace, [this] { return closed_; });
    }
    if (closed_) return;
    if (script_.vanish_error && !gone_) {
      gone_ = true;
      on_error_(*script_.vanish_error);
    }
    // Reached after a loss too: the remaining buffers are then refused one by one, but the script
    // still counts as drained.
    drained_ = true;
    wake_.notify_all();
  }

  // Needs mutex_ held. A buffer whose sample type differs from the callback's is dropped with
  // false, not converted. The span views the caller's samples without copying them.
  bool deliver_locked(const ScriptedBuffer& buffer) {
    if (closed_ || gone_) return false;
    return std::visit(
        [this]<class T>(const std::vector<T>& samples) {
          auto* callback = std::get_if<DataCallback<T>>(&on_data_);
          if (callback == nullptr) return false;
          (*callback)(std::span<const T>(samples));
          return true;
        },
        buffer);
  }

  std::shared_ptr<ScriptedAudioInput::Shared> shared_;
  AudioScript script_;
  AnyDataCallback on_data_;
  ErrorCallback on_error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  bool gone_ = false;
  bool drained_ = false;
  std::thread feeder_;
};

namespace {

class ScriptedInputDevice final : public InputDevice {
 public:
  ScriptedInputDevice(std::shared_ptr<ScriptedAudioInput::Shared> shared, AudioScript script)
      : shared_(std::move(shared)), script_(std::move(script)) {}

  std::expected<std::string, std::string> name() override { return script_.name; }
  std::expected<InputConfig, std::string> default_input_config() override { return script_.config; }

  // The requested configuration is ignored; buffers arrive in the sample type the script holds.
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig&,
                                                                              AnyDataCallback on_data,
                                                                              ErrorCallback on_error) override {
    if (script_.build_error) return std::unexpected(*script_.build_error);
    return std::make_unique<ScriptedInputStream>(shared_, script_, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<ScriptedAudioInput::Shared> shared_;
  AudioScript script_;
};

}  // namespace

ScriptedAudioInput::ScriptedAudioInput(AudioScript script) : shared_(std::make_shared<Shared>()) {
  shared_->script = std::move(script);
}

ScriptedAudioInput::~ScriptedAudioInput() = default;

void ScriptedAudioInput::set_script(AudioScript script) {
  std::lock_guard lock(shared_->mutex);
  shared_->script = std::move(script);
}

std::unique_ptr<InputDevice> ScriptedAudioInput::default_input_device() {
  AudioScript script;
  {
    std::lock_guard lock(shared_->mutex);
    script = shared_->script;
  }
  // Sleeping on a copy, outside the lock, keeps the other methods usable during a slow open. The
  // delay also precedes a scripted crash or a missing device.
  if (script.open_delay.count() > 0) std::this_thread::sleep_for(script.open_delay);
  if (script.throw_on_open) throw std::runtime_error("scripted driver crash");
  if (!script.has_device) return nullptr;
  return std::make_unique<ScriptedInputDevice>(shared_, std::move(script));
}

std::expected<int, std::string> ScriptedAudioInput::authorization_status() {
  std::lock_guard lock(shared_->mutex);
  return shared_->script.authorization;
}

// Without a scripted answer the request is counted but the callback is never called. The answer is
// given after unlocking, so it may call back into this object.
void ScriptedAudioInput::request_access(std::function<void(bool granted)> answer) {
  std::optional<bool> decision;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->access_requests;
    decision = shared_->script.access_answer;
  }
  if (decision) answer(*decision);
}

// Shared's lock is held through the data callback, which therefore must not call this object's
// locking methods: the mutex is not recursive.
bool ScriptedAudioInput::deliver(const ScriptedBuffer& buffer) {
  std::lock_guard lock(shared_->mutex);
  return shared_->playing != nullptr && shared_->playing->deliver(buffer);
}

bool ScriptedAudioInput::vanish(const std::string& error) {
  std::lock_guard lock(shared_->mutex);
  return shared_->playing != nullptr && shared_->playing->vanish(error);
}

bool ScriptedAudioInput::wait_until_drained(std::chrono::milliseconds timeout) {
  std::lock_guard lock(shared_->mutex);
  return shared_->playing != nullptr && shared_->playing->wait_until_drained(timeout);
}

int ScriptedAudioInput::open_streams() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open_streams;
}

int ScriptedAudioInput::access_requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->access_requests;
}

namespace {

// The casts through unsigned char stop bytes from 0x80 up being sign-extended into the higher
// bits. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t little_u32(const char* bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

std::uint16_t little_u16(const char* bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                    static_cast<unsigned char>(bytes[1]) << 8);
}

}  // namespace

std::expected<Pcm16Wav, std::string> read_pcm16_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::unexpected(path.string() + " is not a WAV file");
  }
  Pcm16Wav wav;
  bool have_format = false;
  // Walks the chunks, each an id and a size of four bytes apiece followed by the body. Unknown
  // chunks are skipped, and a tail shorter than a header is ignored.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::string_view id(bytes.data() + at, 4);
    std::size_t size = little_u32(bytes.data() + at + 4);
    std::size_t body = at + 8;
    // Streaming writers leave the data size unknown (0 or 0xffffffff).
    if (id == "data" && (size == 0 || body + size > bytes.size())) size = bytes.size() - body;
    if (body + size > bytes.size()) return std::unexpected(path.string() + " is truncated");
    if (id == "fmt " && size >= 16) {
      if (little_u16(bytes.data() + body) != 1 || little_u16(bytes.data() + body + 14) != 16) {
        return std::unexpected(path.string() + " is not 16-bit PCM");
      }
      wav.channels = little_u16(bytes.data() + body + 2);
      wav.sample_rate = little_u32(bytes.data() + body + 4);
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return std::unexpected(path.string() + " has data before its format");
      // An odd last byte is dropped: 5 bytes give 2 samples. Channels stay interleaved as in the
      // file.
      wav.samples.resize(size / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        wav.samples[i] = static_cast<std::int16_t>(little_u16(bytes.data() + body + 2 * i));
      }
      return wav;
    }
    // Chunks are padded to an even length: one at 12 with size 3 has its body at 20, and the next
    // starts at 24.
    at = body + size + (size % 2);
  }
  return std::unexpected(path.string() + " has no audio data");
}

}  // namespace dorvel
