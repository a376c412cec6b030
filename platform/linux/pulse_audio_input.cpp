#include "platform/linux/pulse_audio_input.hpp"

#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/try.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace dorvel {

namespace {

// Every exchange with a local server takes milliseconds; a server that needs
// longer is stuck.
constexpr auto kServerTimeout = std::chrono::milliseconds(5000);
// How much audio each read callback brings: short enough for a meter polled
// every 50 ms to move smoothly, long enough to keep wake-ups cheap.
constexpr auto kFragment = std::chrono::milliseconds(20);

// An absolute time, taken anew for each exchange, so repeated wake-ups within one wait do not
// extend it.
std::chrono::steady_clock::time_point deadline() { return std::chrono::steady_clock::now() + kServerTimeout; }

// What the server says about one source, read once when the device is found.
struct SourceDescription {
  std::string name;
  std::string description;
  pa_sample_spec sample_spec{};
  pa_channel_map map{};
  // Set when the source carries what a sink plays rather than a microphone's signal.
  bool monitor = false;
};

// Asks the server for its default source. A server without one gives an empty name, not an error,
// and default_input_device() turns that into "no device".
std::expected<std::string, std::string> default_source_name(PulseConnection& connection) {
  struct Query {
    PulseConnection* connection;
    bool done = false;
    std::string name;
  } query;
  query.connection = &connection;
  PulseConnection::LoopLock lock(connection);
  pa_operation* operation = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info != nullptr && info->default_source_name != nullptr) q->name = info->default_source_name;
        q->done = true;
        q->connection->signal();
      },
      &query);
  if (operation == nullptr) return std::unexpected(connection.last_error());
  bool answered = connection.wait(lock, [&] { return query.done; }, deadline());
  // The callback writes into `query` on this stack frame. Without the cancel, an answer arriving
  // after the return would write to a dead object.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  // A dead connection is reported with its own error, so that it is not mistaken for a slow
  // server.
  if (!answered) return std::unexpected(connection.alive() ? "the sound server did not answer in time" : connection.last_error());
  return query.name;
}

// nullopt when the server knows no source of that name.
std::expected<std::optional<SourceDescription>, std::string> describe_source(PulseConnection& connection,
                                                                             const std::string& name) {
  struct Query {
    PulseConnection* connection;
    bool done = false;
    std::optional<SourceDescription> source;
  } query;
  query.connection = &connection;
  PulseConnection::LoopLock lock(connection);
  pa_operation* operation = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        // The library calls this once for each source found with eol 0, then once more with a
        // nonzero eol: positive at the end of the list, negative on failure. The strings in `info`
        // belong to the library and last only for the call, hence the copies.
        if (eol == 0 && info != nullptr) {
          SourceDescription source;
          source.name = info->name != nullptr ? info->name : "";
          source.description = info->description != nullptr ? info->description : "";
          source.sample_spec = info->sample_spec;
          source.map = info->channel_map;
          source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          q->source = std::move(source);
          return;
        }
        q->done = true;  // end of list, or "no such entity"
        q->connection->signal();
      },
      &query);
  if (operation == nullptr) return std::unexpected(connection.last_error());
  bool answered = connection.wait(lock, [&] { return query.done; }, deadline());
  // As in default_source_name(), `query` must not be reached by a late callback.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered) return std::unexpected(connection.alive() ? "the sound server did not answer in time" : connection.last_error());
  return std::move(query.source);
}

// One open record stream. The callbacks run on the connection's loop thread
// with the loop lock held; the destructor takes that lock to detach them, so
// none runs once it has returned.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, std::string source, AnyDataCallback on_data,
                   ErrorCallback on_error)
      : connection_(std::move(connection)),
        source_(std::move(source)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    // Null when connect() was not called, or gave up before or while creating the stream; there is
    // nothing to detach then.
    if (stream_ == nullptr) return;
    PulseConnection::LoopLock lock(*connection_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Creates the stream and blocks until the server has it ready, still corked. `source_map` gives
  // the speaker positions of the source and may be null.
  std::expected<void, std::string> connect(const StreamConfig& config, const pa_channel_map* source_map) {
    pa_sample_spec sample_spec{};
    // Anything but float is recorded as signed 16-bit; build_input_stream() has turned unsigned
    // samples away before this point.
    sample_spec.format = std::holds_alternative<DataCallback<float>>(on_data_) ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    sample_spec.rate = config.sample_rate;
    sample_spec.channels = static_cast<std::uint8_t>(config.channels);
    // The count itself is checked, not just the spec, because the cast above narrows it: 257
    // channels would become 1 and pass as valid.
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec)) {
      return std::unexpected(fmt::format("the sound server cannot record {} Hz with {} channels", config.sample_rate,
                                         config.channels));
    }
    pa_channel_map map{};
    // The source's own layout fits only when the channel counts agree. For a mono recording of a
    // stereo source the library's default layout is used instead.
    if (source_map != nullptr && source_map->channels == sample_spec.channels) {
      map = *source_map;
    } else {
      pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    PulseConnection::LoopLock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sample_spec, &map);
    if (stream_ == nullptr) return std::unexpected(connection_->last_error());
    // Callbacks are set before connecting, since the wait below relies on on_state() to wake it at
    // each change.
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_buffer_attr attributes{};
    // The value -1 leaves a field to the server. Only fragsize is chosen here; tlength, prebuf and
    // minreq concern playback.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For 48000 Hz mono float, 20 ms are 960 frames of 4 bytes, so 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &sample_spec));
    // Pinned to its source: when the microphone goes away the recording
    // reports it and keeps what it has, rather than silently going on from
    // another device.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attributes, flags) < 0) {
      return std::unexpected(connection_->last_error());
    }
    // Failure ends the wait too, so a refused stream returns at once instead of using up the
    // deadline. Which state ended it is checked afterwards.
    bool ready = connection_->wait(
        lock,
        [this] {
          pa_stream_state_t state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        },
        deadline());
    if (!ready) return std::unexpected(std::string("the sound server did not open the stream in time"));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(connection_->last_error());
    // Set with the loop lock still held. From here on a failure has no caller waiting for it, so
    // on_state() passes it to the error callback.
    connected_ = true;
    return {};
  }

  // Uncorks the stream and waits for the server's confirmation. Needs a successful connect()
  // first, as it uses stream_ unchecked.
  std::expected<void, std::string> play() override {
    struct Uncork {
      PulseConnection* connection;
      bool done = false;
      bool success = false;
    } uncork;
    uncork.connection = connection_.get();
    PulseConnection::LoopLock lock(*connection_);
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* u = static_cast<Uncork*>(userdata);
          u->success = success != 0;
          u->done = true;
          u->connection->signal();
        },
        &uncork);
    if (operation == nullptr) return std::unexpected(connection_->last_error());
    bool answered = connection_->wait(lock, [&] { return uncork.done; }, deadline());
    // `uncork` lives on this stack frame, so the pending callback has to be cancelled before
    // returning.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return std::unexpected(std::string("the sound server did not start the stream in time"));
    if (!uncork.success) return std::unexpected(connection_->last_error());
    return {};
  }

 private:
  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(stream);
    // Before the stream was ready, its failure is the build's error instead.
    if (self->connected_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->report(state == PA_STREAM_FAILED ? self->connection_->last_error() : std::string("the stream was closed"));
    }
    // Signalled on every change, since connect() checks the state again each time it wakes.
    self->connection_->signal();
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    // One callback may find several fragments queued, so it reads until none is left.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->report(self->connection_->last_error());
        return;
      }
      // Zero bytes means the buffer is empty, and then there is no fragment to drop.
      if (bytes == 0) return;
      // A hole (data lost by the server) has no bytes to deliver.
      if (data != nullptr) self->deliver(data, bytes);
      // Holes are dropped as well; otherwise the next peek would return the same fragment and the
      // loop would not advance.
      pa_stream_drop(stream);
    }
  }

  // The callback type held in on_data_ fixes T, and connect() chose the stream's format from the
  // same variant, so the cast matches the data: 3840 bytes become 960 floats. The span points into
  // the library's buffer and is valid only during the callback.
  void deliver(const void* data, std::size_t bytes) {
    std::visit(
        [&]<class T>(DataCallback<T>& callback) {
          callback(std::span<const T>(static_cast<const T*>(data), bytes / sizeof(T)));
        },
        on_data_);
  }

  void report(const std::string& cause) {
    // One breakdown can surface both as a failed peek and as a state change; only the first cause
    // is passed on.
    if (reported_) return;
    reported_ = true;
    on_error_(fmt::format("the recording from {} stopped: {}", source_, cause));
  }

  std::shared_ptr<PulseConnection> connection_;
  std::string source_;
  AnyDataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  // Both under the loop lock.
  bool connected_ = false;
  bool reported_ = false;
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseConnection> connection, SourceDescription source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  std::expected<std::string, std::string> name() override {
    if (source_.description.empty()) {
      return std::unexpected(fmt::format("the sound server describes source {} with no name", source_.name));
    }
    return source_.description;
  }

  std::expected<InputConfig, std::string> default_input_config() override {
    if (!pa_sample_spec_valid(&source_.sample_spec)) {
      return std::unexpected(fmt::format("source {} has no valid sample format", source_.name));
    }
    InputConfig config;
    config.sample_rate = source_.sample_spec.rate;
    config.channels = source_.sample_spec.channels;
    // The server converts for us, so a native format the recording does not
    // take (24- or 32-bit integers, byte-swapped, A-law...) is asked for as
    // 32-bit float instead of being refused.
    config.sample_format = source_.sample_spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
    return config;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                              AnyDataCallback on_data,
                                                                              ErrorCallback on_error) override {
    if (std::holds_alternative<DataCallback<std::uint16_t>>(on_data)) {
      return std::unexpected(std::string("the sound server does not deliver unsigned 16-bit samples"));
    }
    auto stream = std::make_unique<PulseInputStream>(connection_, source_.name, std::move(on_data), std::move(on_error));
    DORVEL_TRY(stream->connect(config, &source_.map));
    return stream;
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  SourceDescription source_;
};

}  // namespace

// Without a source name, the server's default is looked up each time a device is requested.
PulseAudioInput::PulseAudioInput(std::optional<std::string> source) : source_(std::move(source)) {}

// Any failure on the way gives nullptr, without its cause: no connection, no default source, or a
// name the server does not know.
std::unique_ptr<InputDevice> PulseAudioInput::default_input_device() {
  auto connection = PulseConnection::open(kServerTimeout);
  if (!connection) return nullptr;
  std::string name;
  if (source_) {
    name = *source_;
  } else {
    auto found = default_source_name(**connection);
    if (!found || found->empty()) return nullptr;
    name = std::move(*found);
  }
  auto source = describe_source(**connection, name);
  if (!source || !*source) return nullptr;
  // A monitor plays back what the speakers play; the server falls back to one
  // as its default when the machine has no microphone at all.
  if ((*source)->monitor && !source_) return nullptr;
  return std::make_unique<PulseInputDevice>(std::move(*connection), std::move(**source));
}

// Reaching the server is the whole test: a connection counts as authorized, and no source is
// looked up or opened.
std::expected<int, std::string> PulseAudioInput::authorization_status() {
  auto connection = PulseConnection::open(kServerTimeout);
  if (!connection) return std::unexpected(fmt::format("Failed to connect to the sound server: {}", connection.error()));
  return static_cast<int>(MicrophoneAuthorization::Authorized);
}

// Nothing is asked of the user; `answer` runs on the caller's thread before this returns.
void PulseAudioInput::request_access(std::function<void(bool granted)> answer) { answer(true); }

}  // namespace dorvel
