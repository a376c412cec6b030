#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace dorvel {

// Sample formats an input device may report natively. The recording takes
// F32, I16 and U16; the others are named in its refusal.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// The short name shown in messages: "I24", "F64", ...
std::string_view sample_format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// What a stream is opened with; the buffer size is the backend's default.
struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Receives one buffer of interleaved samples on the backend's callback thread.
template <class T>
using DataCallback = std::function<void(std::span<const T>)>;
// The sample type of a stream is chosen by which callback it is built with.
using AnyDataCallback = std::variant<DataCallback<float>, DataCallback<std::int16_t>, DataCallback<std::uint16_t>>;
// Receives a description of a stream failure (the device went away, the
// server died); the stream delivers nothing more afterwards.
using ErrorCallback = std::function<void(const std::string&)>;

// A running (or ready) input stream. Destroying it closes it: once the
// destructor has returned, neither callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<std::string, std::string> name() = 0;
  virtual std::expected<InputConfig, std::string> default_input_config() = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                      AnyDataCallback on_data,
                                                                                      ErrorCallback on_error) = 0;
};

// Whether this process may record from the microphone, in the values the
// operating systems with a per-application permission report.
enum class MicrophoneAuthorization : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// The audio input facility: the sound system's default input device and the
// microphone permission. The composition root hands it to what records; the
// Linux implementation talks to the PulseAudio (or PipeWire) server, tests
// script one.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // nullptr when there is no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // The raw status value (see MicrophoneAuthorization; other values are
  // possible), or why it could not be read.
  virtual std::expected<int, std::string> authorization_status() = 0;
  // Asks the user for access; `answer` is called once with the decision,
  // from any thread, possibly never.
  virtual void request_access(std::function<void(bool granted)> answer) = 0;
};

}  // namespace dorvel
