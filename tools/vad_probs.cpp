// dorvel-vad-probs: runs whisper.cpp's voice activity detection on a WAV
// file and prints what it found, so a converted VAD model can be compared
// with the network it came from.
//
//   dorvel-vad-probs MODEL.bin AUDIO.wav [--segments [NAME=VALUE...]] [--verbose]
//
// Prints the speech probability of each 512-sample window (32 ms), one a
// line; with --segments, the speech segments instead, "start end" in seconds
// a line, as whisper_full cuts them: with the default VAD parameters, or
// those given as threshold=, min_speech_ms=, min_silence_ms=, pad_ms=.
// AUDIO must be 16 kHz mono, 16-bit PCM or 32-bit float. Exit status 1 on
// any failure, with one line on standard error.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <ggml-backend.h>
#include <whisper.h>

namespace {

// An hour of 16 kHz float audio; what we test with is seconds long.
constexpr std::uint64_t kMaxWavBytes = 256ull << 20;
constexpr std::uint32_t kMaxChunks = 64;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "dorvel-vad-probs: %s\n", message.c_str());
  std::exit(1);
}

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::vector<float> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) fail("cannot open " + path);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size > kMaxWavBytes) fail(path + " is larger than " + std::to_string(kMaxWavBytes) + " bytes");
  std::vector<unsigned char> bytes(size);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) fail("cannot read " + path);
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    fail(path + " is not a RIFF WAVE file");

  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::uint64_t data_size = 0;
  std::uint64_t pos = 12;
  for (std::uint32_t chunk = 0; pos + 8 <= size && chunk < kMaxChunks; ++chunk) {
    const unsigned char* header = bytes.data() + pos;
    const std::uint64_t length = le32(header + 4);
    if (length > size - pos - 8) fail(path + ": a chunk runs past the end of the file");
    if (std::memcmp(header, "fmt ", 4) == 0 && length >= 16) {
      format = le16(header + 8);
      channels = le16(header + 10);
      rate = le32(header + 12);
      bits = le16(header + 22);
      if (format == 0xFFFE && length >= 40) format = le16(header + 32);  // WAVE_FORMAT_EXTENSIBLE
    } else if (std::memcmp(header, "data", 4) == 0) {
      data = header + 8;
      data_size = length;
      break;
    }
    pos += 8 + length + (length & 1);
  }
  if (!data) fail(path + " has no data chunk");
  if (channels != 1 || rate != WHISPER_SAMPLE_RATE)
    fail(path + " is " + std::to_string(channels) + " channel(s) at " + std::to_string(rate) +
         " Hz; whisper.cpp's VAD wants 16 kHz mono");

  std::vector<float> samples;
  if (format == 1 && bits == 16) {
    samples.resize(data_size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(data + 2 * i))) / 32768.0f;
  } else if (format == 3 && bits == 32) {
    samples.resize(data_size / 4);
    std::memcpy(samples.data(), data, samples.size() * 4);
  } else {
    fail(path + " is neither 16-bit PCM nor 32-bit float");
  }
  if (samples.empty()) fail(path + " holds no samples");
  return samples;
}

bool g_verbose = false;
void log_line(ggml_log_level level, const char* text, void*) {
  if (g_verbose || level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// ggml's CPU backends are libraries of their own beside ggml's, loaded from
// wherever ggml itself was found.
void load_backends() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all), &info) != 0 && info.dli_fname) {
    ggml_backend_load_all_from_path(std::filesystem::path(info.dli_fname).parent_path().c_str());
    return;
  }
  ggml_backend_load_all();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> positional;
  bool segments = false;
  whisper_vad_params params = whisper_vad_default_params();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    if (arg == "--segments") segments = true;
    else if (arg == "--verbose") g_verbose = true;
    else if (arg.starts_with("-")) fail("unknown option " + std::string(arg));
    else if (eq != std::string_view::npos && positional.size() == 2) {
      const std::string name(arg.substr(0, eq)), text(arg.substr(eq + 1));
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(value >= 0 && value <= 60000)) fail("bad value in " + std::string(arg));
      if (name == "threshold" && value <= 1) params.threshold = static_cast<float>(value);
      else if (name == "min_speech_ms") params.min_speech_duration_ms = static_cast<int>(value);
      else if (name == "min_silence_ms") params.min_silence_duration_ms = static_cast<int>(value);
      else if (name == "pad_ms") params.speech_pad_ms = static_cast<int>(value);
      else fail("unknown or out-of-range parameter " + std::string(arg));
    } else positional.push_back(arg);
  }
  if (positional.size() != 2)
    fail("usage: dorvel-vad-probs MODEL.bin AUDIO.wav [--segments [NAME=VALUE...]] [--verbose]");
  whisper_log_set(log_line, nullptr);
  load_backends();

  const std::vector<float> samples = read_wav(std::string(positional[1]));
  whisper_vad_context_params context_params = whisper_vad_default_context_params();
  context_params.n_threads = 2;
  whisper_vad_context* vad =
      whisper_vad_init_from_file_with_params(std::string(positional[0]).c_str(), context_params);
  if (!vad) fail("whisper.cpp cannot load the VAD model " + std::string(positional[0]));
  if (!whisper_vad_detect_speech(vad, samples.data(), static_cast<int>(samples.size()))) {
    whisper_vad_free(vad);
    fail("whisper.cpp's VAD failed on " + std::string(positional[1]));
  }
  if (segments) {
    whisper_vad_segments* found = whisper_vad_segments_from_probs(vad, params);
    if (!found) fail("whisper.cpp found no segments");
    // Segment times come in centiseconds.
    for (int i = 0; i < whisper_vad_segments_n_segments(found); ++i)
      std::printf("%.2f %.2f\n", whisper_vad_segments_get_segment_t0(found, i) / 100.0,
                  whisper_vad_segments_get_segment_t1(found, i) / 100.0);
    whisper_vad_free_segments(found);
  } else {
    const float* probs = whisper_vad_probs(vad);
    for (int i = 0; i < whisper_vad_n_probs(vad); ++i) std::printf("%.7f\n", probs[i]);
  }
  whisper_vad_free(vad);
  return 0;
}
