#include "audio/recorded_audio.hpp"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

std::int16_t to_pcm16(float sample) {
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
}

constexpr float kFromPcm16 = 1.0f / 32767.0f;

}  // namespace

void RecordedAudio16k::append(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::size_t at = size_ % kBlockSamples;
    if (at == 0 && size_ / kBlockSamples == blocks_.size()) {
      blocks_.push_back(std::make_unique<std::int16_t[]>(kBlockSamples));
    }
    std::int16_t* block = blocks_[size_ / kBlockSamples].get();
    const std::size_t count = std::min(kBlockSamples - at, samples.size() - done);
    for (std::size_t i = 0; i < count; ++i) block[at + i] = to_pcm16(samples[done + i]);
    done += count;
    size_ += count;
  }
}

std::size_t RecordedAudio16k::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::vector<float> RecordedAudio16k::copy(std::size_t begin, std::size_t end) const {
  std::lock_guard lock(mutex_);
  end = std::min(end, size_);
  std::vector<float> out;
  if (begin >= end) return out;
  out.resize(end - begin);
  // A block at a time: the inner loop runs over contiguous samples, which
  // the compiler turns into vector instructions.
  float* to = out.data();
  for (std::size_t i = begin; i < end;) {
    const std::int16_t* block = blocks_[i / kBlockSamples].get();
    const std::size_t from = i % kBlockSamples;
    const std::size_t count = std::min(kBlockSamples - from, end - i);
    for (std::size_t k = 0; k < count; ++k) to[k] = static_cast<float>(block[from + k]) * kFromPcm16;
    to += count;
    i += count;
  }
  return out;
}

std::vector<float> RecordedAudio16k::block_rms(std::size_t begin, std::size_t end, std::size_t block) const {
  std::lock_guard lock(mutex_);
  end = std::min(end, size_);
  std::vector<float> out;
  if (block == 0) return out;
  for (std::size_t start = begin; start + block <= end; start += block) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + block; ++i) {
      const double value = static_cast<double>(blocks_[i / kBlockSamples][i % kBlockSamples]) * kFromPcm16;
      sum += value * value;
    }
    out.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(block))));
  }
  return out;
}

}  // namespace dorvel
