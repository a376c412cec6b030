#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dorvel {

namespace {

constexpr std::uint32_t kTargetRate = 16000;

}  // namespace

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate) {
  LinearResampler resampler(from_rate);
  resampler.add(samples);
  return std::move(resampler).finish();
}

namespace {

// Room kept free in the output beyond what an add needs: more than the
// outputs a finish can still append (at most 16000 / rate + 2), plus about
// two seconds of audio, so the last catch-up of a recording and its finish do
// not reallocate (and briefly double) the whole result at the stop.
constexpr std::size_t kResampleHeadroom = 32768;
constexpr std::int64_t kResampleBlock = 1024;

// The sample index below output position `pos`. Positions are never
// negative, so truncation is the floor (and, unlike std::floor without
// SSE4.1, one instruction).
std::int64_t index_below(double pos) { return static_cast<std::int64_t>(pos); }

}  // namespace

LinearResampler::LinearResampler(std::uint32_t from_rate)
    : from_rate_(from_rate),
      // A rate of 0 cannot be resampled from; keeping the samples is better
      // than dividing by zero.
      copies_(from_rate == kTargetRate || from_rate == 0),
      step_(static_cast<double>(from_rate) / static_cast<double>(kTargetRate)) {}

void LinearResampler::keep_headroom(std::size_t coming) {
  const std::size_t wanted = out_.size() + coming + kResampleHeadroom;
  if (wanted > out_.capacity()) out_.reserve(std::max(wanted, 2 * out_.capacity()));
}

void LinearResampler::add(std::span<const float> samples) {
  if (samples.empty()) return;
  const auto start = static_cast<std::int64_t>(count_);
  count_ += samples.size();
  if (copies_) {
    keep_headroom(samples.size());
    out_.insert(out_.end(), samples.begin(), samples.end());
    last_ = samples.back();
    return;
  }
  // Output i needs the samples at index_below(step x i) and the one after it;
  // produce every output whose pair has arrived. Those still waiting need at
  // most the last sample of earlier pieces, which `last_` holds. Indices are
  // signed: a signed integer converts to and from double in one instruction.
  const auto available = static_cast<std::int64_t>(count_);
  auto base_of = [&](std::int64_t i) { return index_below(step_ * static_cast<double>(i)); };
  const auto first = static_cast<std::int64_t>(taken_ + out_.size());
  std::int64_t end = std::max(static_cast<std::int64_t>(static_cast<double>(available - 1) / step_), first);
  while (end > first && base_of(end - 1) + 1 >= available) --end;
  while (base_of(end) + 1 < available) ++end;
  keep_headroom(static_cast<std::size_t>(end - first));

  const float* in = samples.data();
  std::int64_t i = first;
  for (; i < end && base_of(i) < start; ++i) {
    // The pair straddles the pieces: the earlier sample is the last of the
    // previous piece.
    const double pos = step_ * static_cast<double>(i);
    const float frac = static_cast<float>(pos - static_cast<double>(index_below(pos)));
    out_.push_back(last_ + (in[0] - last_) * frac);
  }
  // The rest in blocks through a small buffer, appended to the reserved
  // output with one copy each: no zero-filling of the result first, no
  // capacity check per output.
  float block[kResampleBlock];
  while (i < end) {
    const std::int64_t count = std::min<std::int64_t>(kResampleBlock, end - i);
    for (std::int64_t k = 0; k < count; ++k) {
      const double pos = step_ * static_cast<double>(i + k);
      const std::int64_t base = index_below(pos);
      const float a = in[base - start];
      const float b = in[base - start + 1];
      block[k] = a + (b - a) * static_cast<float>(pos - static_cast<double>(base));
    }
    out_.insert(out_.end(), block, block + count);
    i += count;
  }
  last_ = samples.back();
}

std::vector<float> LinearResampler::take_ready() {
  // The newest output may lie past the final length, which only the end of
  // the input tells: it stays until then.
  const std::size_t ready = out_.size() > 1 ? out_.size() - 1 : 0;
  std::vector<float> taken(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(ready));
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(ready));
  taken_ += ready;
  return taken;
}

std::vector<float> LinearResampler::finish() && {
  if (copies_) return std::move(out_);
  if (count_ < 2) {
    std::vector<float> copy;
    if (count_ == 1) copy.push_back(last_);
    return copy;
  }
  const double scaled = std::round(static_cast<double>(count_) * static_cast<double>(kTargetRate) / from_rate_);
  const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(scaled), 1);
  // Outputs may have been produced past the final length while the input was
  // still growing (one at most, which take_ready holds back); those past the
  // end are dropped.
  if (taken_ + out_.size() > length) out_.resize(length - taken_);
  keep_headroom(length - taken_ - out_.size());
  // Past the end the last sample is repeated: both neighbours are the last.
  for (std::size_t i = taken_ + out_.size(); i < length; ++i) {
    const double pos = step_ * static_cast<double>(i);
    const float frac = static_cast<float>(pos - static_cast<double>(index_below(pos)));
    out_.push_back(last_ + (last_ - last_) * frac);
  }
  return std::move(out_);
}

}  // namespace dorvel
