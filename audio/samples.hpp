#pragma once

// The sample path from the microphone to the transcription, in one include:
// the device buffers' conversion into the mono recording and the level meter,
// the speech statistics, the resampler to 16 kHz, and the WAV writer.
#include "audio/resampler.hpp"
#include "audio/sample_conversion.hpp"
#include "audio/speech_stats.hpp"
#include "audio/wav_writer.hpp"
