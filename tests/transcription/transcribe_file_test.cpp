#include <sys/stat.h>

#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "audio/samples.hpp"
#include "core/dispatcher.hpp"
#include "storage/app_state_store.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/transcribe_file.hpp"
#include "transcription/wav_reader.hpp"

namespace dorvel {
namespace {

using testing::install_fake_engine;
using testing::install_model;
using testing::TestApp;

// A WAV file with any format fields, for the reader's cases.
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      const std::string& data, const std::string& extra_chunks = "") {
  // WAV numbers are stored low byte first, and the shifts give that order on any machine: 0x1234
  // becomes the bytes 34 12. u32 writes the low half before the high half for the same reason.
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) { return u16(static_cast<std::uint16_t>(v & 0xFFFF)) + u16(static_cast<std::uint16_t>(v >> 16)); };
  // Bytes per frame: two channels of 16 bits make 4, and at 44100 Hz the byte rate below becomes
  // 176400. Zero channels simply give 0, which lets the refusal cases build such a header.
  std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
  std::string fmt_chunk = u16(tag) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits);
  // The extensible form adds 24 bytes to the 16 basic ones: a 2-byte size field holding 22, then 2
  // + 4 + 2 + 14 bytes. The real sample format is the 3 (float) that opens the sub-format; the 14
  // filler bytes are not the standard ones, so the reader has to go by that leading code.
  if (tag == 0xFFFE) fmt_chunk += u16(22) + u16(bits) + u32(3) + u16(3) + std::string(14, '\x01');  // float sub-format
  // Extra chunks go in exactly as given, so the caller supplies their padding byte. The RIFF size
  // counts what follows its own field, which is "WAVE" and all chunks.
  std::string body = "WAVE" + std::string("fmt ") + u32(static_cast<std::uint32_t>(fmt_chunk.size())) + fmt_chunk +
                     extra_chunks + "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// Copies the values as they lie in memory, so the result matches the WAV byte order on a
// little-endian machine. The element type sets the sample width: 2 bytes for int16_t, 4 for float.
template <class T>
std::string raw(std::initializer_list<T> values) {
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(DecodeWavToMono, MixesIntegerAndFloatFramesToOneChannel) {
  // Three frames, each averaged over two channels: opposite values cancel to 0, and the two
  // extremes must come out as exactly 1 and -1. The integer range is lopsided, since -32768 /
  // 32767 would lie just below -1.
  auto stereo16 = decode_wav_to_mono(wav_bytes(1, 2, 44100, 16, raw<std::int16_t>({32767, -32767, 32767, 32767, -32768, -32768})),
                                     "a.wav");
  ASSERT_TRUE(stereo16) << stereo16.error();
  EXPECT_EQ(stereo16->sample_rate, 44100u);
  EXPECT_EQ(stereo16->source_channels, 2);
  EXPECT_EQ(stereo16->samples, (std::vector<float>{0.0f, 1.0f, -1.0f}));

  // An odd-sized chunk before the data is skipped with its padding byte.
  std::string list = "LIST" + raw<std::uint32_t>({3}) + "abc" + std::string(1, '\0');
  auto float3 = decode_wav_to_mono(wav_bytes(3, 3, 8000, 32, raw<float>({0.3f, 0.6f, 0.9f, 2.0f, 2.0f, 2.0f}), list), "b.wav");
  ASSERT_TRUE(float3) << float3.error();
  ASSERT_EQ(float3->samples.size(), 2u);
  // The first frame averages 0.3, 0.6 and 0.9 to 0.6, compared with a tolerance for rounding. The
  // second averages to 2.0 and has to be limited to 1.0.
  EXPECT_FLOAT_EQ(float3->samples[0], 0.6f);
  EXPECT_EQ(float3->samples[1], 1.0f);

  auto extensible = decode_wav_to_mono(wav_bytes(0xFFFE, 1, 48000, 32, raw<float>({0.25f})), "c.wav");
  ASSERT_TRUE(extensible) << extensible.error();
  EXPECT_EQ(extensible->samples, std::vector<float>{0.25f});

  // A data size larger than the file (a cut-off recording) keeps what is there.
  std::string cut = wav_bytes(1, 1, 16000, 16, raw<std::int16_t>({16384, 16384}));
  // Removes the last 2 bytes while the header still announces 4, so one complete 16-bit sample is
  // left.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(decode_wav_to_mono(cut, "d.wav")->samples.size(), 1u);
}

TEST(DecodeWavToMono, RejectsWhatItCannotReadWithTheReason) {
  // Cutting at 36 leaves the RIFF header (12 bytes) and the fmt chunk (8 + 16) and drops the data
  // chunk's header too. The last entry passes its length of 12 because the literal contains zero
  // bytes, at which a plain conversion to std::string would stop.
  const std::pair<std::string, std::string> cases[] = {
      {"ID3 this is an mp3", "not a RIFF/WAVE file"},
      {wav_bytes(1, 1, 16000, 8, "\x80\x80"), "8-bit integer PCM (only 16-bit integer and 32-bit float PCM are supported)"},
      {wav_bytes(1, 1, 16000, 24, std::string(6, '\0')),
       "24-bit integer PCM (only 16-bit integer and 32-bit float PCM are supported)"},
      {wav_bytes(3, 1, 16000, 64, std::string(8, '\0')), "64-bit float PCM (only 16-bit integer and 32-bit float PCM are supported)"},
      {wav_bytes(85, 1, 16000, 16, std::string(8, '\0')), "format code 85 (only 16-bit integer and 32-bit float PCM are supported)"},
      {wav_bytes(1, 0, 16000, 16, std::string(8, '\0')), "it declares no channels"},
      {wav_bytes(1, 1, 0, 16, std::string(8, '\0')), "its sample rate of 0 Hz is outside 1000 to 384000 Hz"},
      {wav_bytes(1, 1, 16000, 16, "").substr(0, 36), "it has no data chunk"},
      {std::string("RIFF\x04\0\0\0WAVE", 12), "it has no fmt chunk"},
  };
  // The bytes are passed in directly, so the path serves the message alone and no such file has to
  // exist.
  for (const auto& [bytes, why] : cases) {
    auto decoded = decode_wav_to_mono(bytes, "/x/in.wav");
    ASSERT_FALSE(decoded) << why;
    EXPECT_EQ(decoded.error(), "Unsupported audio file /x/in.wav: " + why);
  }
  EXPECT_EQ(read_wav_to_mono("/nonexistent/in.wav"),
            std::unexpected(std::string("Failed to read audio file /nonexistent/in.wav: No such file or directory (os error 2)")));
}

// Duration is samples divided by rate, so a tiny file can claim a huge length: 32000 bytes are
// 16000 samples, at 1 Hz 16000 seconds, and resampled to 16 kHz 256 million samples. The bounds
// therefore have to be checked on the header's numbers. The entries sit just outside the limits,
// such as 999 and 384001 Hz, or 601000 samples at 1000 Hz for 601 seconds.
TEST(DecodeWavToMono, BoundsRateAndLengthBeforeConverting) {
  // 32 KB at 1 Hz once meant hours of audio and a 500 MB temporary file.
  const std::pair<std::string, std::string> refused[] = {
      {wav_bytes(1, 1, 1, 16, std::string(32000, '\0')),
       "Unsupported audio file /x/in.wav: its sample rate of 1 Hz is outside 1000 to 384000 Hz"},
      {wav_bytes(1, 1, 999, 16, std::string(2000, '\0')),
       "Unsupported audio file /x/in.wav: its sample rate of 999 Hz is outside 1000 to 384000 Hz"},
      {wav_bytes(3, 2, 384001, 32, std::string(8, '\0')),
       "Unsupported audio file /x/in.wav: its sample rate of 384001 Hz is outside 1000 to 384000 Hz"},
      {wav_bytes(1, 1, 1000, 16, std::string(2 * 601000, '\0')),
       "Audio file /x/in.wav is 601 seconds long; a dictation may be at most 10 minutes"},
  };
  for (const auto& [bytes, error] : refused) {
    EXPECT_EQ(decode_wav_to_mono(bytes, "/x/in.wav"), std::unexpected(error));
  }
  // The edges themselves are accepted, and ten minutes resample to ten
  // minutes at 16 kHz.
  auto longest = decode_wav_to_mono(wav_bytes(1, 1, 1000, 16, std::string(2 * 600000, '\0')), "/x/in.wav");
  ASSERT_TRUE(longest) << longest.error();
  // 600000 samples at 1000 Hz are 600 seconds, and 600 times 16000 is 9600000. Using the lowest
  // permitted rate keeps the ten-minute input at 1.2 MB.
  EXPECT_EQ(resample_linear(longest->samples, longest->sample_rate).size(), 9600000u);
  EXPECT_TRUE(decode_wav_to_mono(wav_bytes(3, 1, 384000, 32, raw<float>({0.5f})), "/x/in.wav"));
}

TEST(ReadWavToMono, ReadsRegularFilesOfBoundedSizeOnly) {
  testing::TempDir dir;
  auto fifo = dir / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = dir / "huge.wav";
  testing::write_file(huge, "");
  // One byte above the limit. The file holds no WAV header, so the size has to be judged before
  // the content for this message to appear.
  std::filesystem::resize_file(huge, kMaxWavFileBytes + 1);  // sparse: costs no disk
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, "not a regular file"},  // would wait for a writer for ever
      {"/dev/zero", "not a regular file"},  // would fill memory
      {dir.path(), "not a regular file"},
      {huge, "larger than 256 MiB"},
  };
  for (const auto& [path, why] : cases) {
    EXPECT_EQ(read_wav_to_mono(path), std::unexpected(fmt::format("Failed to read audio file {}: {}", path.string(), why)));
  }
}

// Both channels carry the same value, so mixing to mono gives the tone back unchanged. The cast
// drops the fraction: a peak of 0.2 becomes 6553. An amplitude of 0 yields true silence of the
// requested length.
std::string sine_wav_16bit_stereo(std::size_t frames, std::uint32_t rate, float amplitude) {
  auto tone = testing::sine(frames, amplitude, 440.0f, rate);
  std::string data;
  for (float v : tone) {
    auto s = static_cast<std::int16_t>(v * 32767.0f);
    data += raw<std::int16_t>({s, s});
  }
  return wav_bytes(1, 2, rate, 16, data);
}

CommandResult dispatch(const TestApp& t, const std::string& name, const Json& args) {
  std::promise<CommandResult> done;
  make_dispatcher(t.state(), t.platform, t.transcription).dispatch(t.app, name, args, [&](CommandResult r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(TranscribeFileCommand, ResamplesAStereoFileAndTranscribesIt) {
  TestApp t;
  auto records = install_fake_engine(t, Json{{"answers", {Json{{"text", " From a file."}}}}});
  install_model(t, "fast");
  // Relative paths are taken from the checkout.
  testing::write_file(t.checkout() / "samples" / "clip.wav", sine_wav_16bit_stereo(88200, 44100, 0.2f));

  auto reply = dispatch(t, "transcribe_file",
                        Json{{"audioPath", "samples/clip.wav"}, {"modelMode", "fast"}, {"useGpu", true}, {"language", "en"},
                             {"prompt", ""}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["transcript"], "From a file.");
  EXPECT_TRUE((*reply)["target_app"].is_null());
  EXPECT_TRUE((*reply)["target_bundle_id"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript", "command", "duration_ms", "audio_path", "target_app",
                                            "target_bundle_id", "vocabulary_left_out", "heard", "dictation_mode"}));

  // The engine got 2 s of 16 kHz mono; the reply names the file that was
  // read, and no other file was written.
  auto requests = testing::recorded_requests(records);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["samples"], 32000);
  EXPECT_EQ((*reply)["audio_path"], (t.checkout() / "samples" / "clip.wav").string());

  // The user's words act on a file as on a dictation.
  ASSERT_TRUE(change_user_words(t.app, [](UserWords& words) {
    words.vocabulary = {"Dorvel"};
    words.replacements = {{"a file", "the file", false, true}};
  }));
  reply = dispatch(t, "transcribe_file",
                   Json{{"audioPath", "samples/clip.wav"}, {"modelMode", "fast"}, {"useGpu", true}, {"language", "en"},
                        {"prompt", "Prompt."}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["transcript"], "From the file.");
  EXPECT_EQ((*reply)["heard"], "From a file.");
  EXPECT_EQ(testing::recorded_requests(records).back()["prompt"], "Prompt. Dorvel.");
}

// A second of one 16-bit sample value, mono at 16 kHz.
std::string constant_wav(std::int16_t value) {
  std::string data;
  for (int i = 0; i < 16000; ++i) data += raw<std::int16_t>({value});
  return wav_bytes(1, 1, 16000, 16, data);
}

TEST(TranscribeFileCommand, SilenceAnOffsetAndEmptinessAreNoSpeech) {
  TestApp t;
  install_model(t, "fast");
  // A file has no microphone or sound settings to blame: the message says
  // what the file holds.
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"quiet room.wav", sine_wav_16bit_stereo(16000, 16000, 0.0f)},
      {"offset only.wav", constant_wav(8192)},
      {"negative offset.wav", constant_wav(-20000)},
  };
  for (const auto& c : cases) {
    auto silent = t.root.path() / c.name;
    testing::write_file(silent, c.bytes);
    auto reply = transcribe_file(t.app, t.state().engine, t.transcription, silent, TranscriptionChoice{"fast", true, "uk", ""});
    EXPECT_EQ(reply, std::unexpected(fmt::format(
                         "NO_SPEECH: No speech detected in {}: the file holds no sound that looks like speech (rms "
                         "0.000000, peak 0.000000, window_rms 0.000000, active 0.0000, speech_windows 0).",
                         c.name)));
  }

  auto empty = t.root.path() / "empty.wav";
  testing::write_file(empty, wav_bytes(1, 1, 16000, 16, ""));
  EXPECT_EQ(transcribe_file(t.app, t.state().engine, t.transcription, empty, TranscriptionChoice{"fast", true, "uk", ""}),
            std::unexpected(fmt::format("NO_SPEECH: Audio file {} does not contain any samples", empty.string())));

  auto missing = dispatch(t, "transcribe_file", Json{{"audioPath", "/nowhere.wav"}, {"modelMode", "fast"}, {"useGpu", true},
                                                     {"language", "en"}, {"prompt", ""}});
  EXPECT_EQ(missing, std::unexpected(std::string("Failed to read audio file /nowhere.wav: No such file or directory (os error 2)")));
  auto bad = dispatch(t, "transcribe_file", Json{{"audioPath", "/nowhere.wav"}, {"modelMode", "fast"}, {"useGpu", true},
                                                 {"language", "en"}});
  EXPECT_EQ(bad, std::unexpected(std::string("Invalid argument `prompt` for command `transcribe_file`: missing required key")));
}

TEST(TranscribeCli, UsageErrorsExitWithTwo) {
  // In order: no file at all, a language that is not accepted, an option without its value, a
  // second file, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"transcribe"}, {"transcribe", "a.wav", "--language", "de"}, {"transcribe", "a.wav", "--model"},
      {"transcribe", "a.wav", "b.wav"}, {"transcribe", "a.wav", "--fast"}};
  for (const auto& args : cases) {
    auto run = testing::run_dorvel(args);
    EXPECT_EQ(run.exit_code, 2) << args.back();
    EXPECT_NE(run.err.find("Usage: dorvel transcribe FILE"), std::string::npos) << run.err;
  }
  // Help that was asked for is a success: exit code 0 and text on standard output, while the usage
  // errors above print to standard error.
  auto help = testing::run_dorvel({"transcribe", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

TEST(TranscribeCli, AFailureGoesToStandardErrorWithExitOne) {
  testing::TempDir home;
  auto run = testing::run_dorvel({"transcribe", (home / "none.wav").string()}, {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Failed to read audio file " + (home / "none.wav").string() + ": No such file or directory (os error 2)\n");

  // A header that once made the resampler ask for more memory than exists
  // (and abort) is an ordinary failure.
  testing::write_file(home / "1hz.wav", wav_bytes(1, 1, 1, 16, std::string(32000, '\x10')));
  auto absurd = testing::run_dorvel({"transcribe", (home / "1hz.wav").string()}, {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(absurd.exit_code, 1);
  EXPECT_EQ(absurd.err, "Unsupported audio file " + (home / "1hz.wav").string() +
                            ": its sample rate of 1 Hz is outside 1000 to 384000 Hz\n");

  testing::write_file(home / "hum\n.wav", constant_wav(3000));
  auto offset = testing::run_dorvel({"transcribe", (home / "hum\n.wav").string()}, {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(offset.exit_code, 1);
  EXPECT_EQ(offset.err,
            "NO_SPEECH: No speech detected in hum\\n.wav: the file holds no sound that looks like speech (rms 0.000000, "
            "peak 0.000000, window_rms 0.000000, active 0.0000, speech_windows 0).\n");
}

}  // namespace
}  // namespace dorvel
