#include "transcription/speech_pieces.hpp"

#include <algorithm>
#include <vector>

namespace dorvel {

namespace {

float percentile(std::span<const float> block_rms, std::size_t tenths) {
  std::vector<float> sorted(block_rms.begin(), block_rms.end());
  const std::size_t at = std::min(sorted.size() - 1, sorted.size() * tenths / 10);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

// Twice the room's noise (a low percentile of the blocks, which speech with
// its pauses always holds), but well under the voice (a high one), so that
// speech without a pause is never taken for one.
float pause_level(std::span<const float> block_rms, float quietest) {
  const float noise = percentile(block_rms, 1);
  const float voice = percentile(block_rms, 9);
  return std::max(quietest, std::min(2.0f * noise, 0.25f * voice));
}

}  // namespace

std::optional<std::size_t> next_cut(std::span<const float> block_rms, const PieceRules& rules) {
  if (block_rms.size() < rules.shortest_piece + rules.pause) return std::nullopt;
  // When the engine has fallen behind (or a file is cut at once) more than a
  // piece's worth waits: the cut is still made within the longest piece, as
  // if the recording had been looked at in time. A longer piece would pass
  // the model's 30-second window.
  if (block_rms.size() > rules.longest_piece) block_rms = block_rms.first(rules.longest_piece);
  const float level = pause_level(block_rms, rules.quietest_pause_level);

  std::size_t quiet_run = 0;
  for (std::size_t i = 0; i < block_rms.size(); ++i) {
    quiet_run = block_rms[i] < level ? quiet_run + 1 : 0;
    // A pause counts once it is whole and ends past the shortest piece.
    if (quiet_run >= rules.pause && i + 1 >= rules.shortest_piece) {
      const std::size_t start = i + 1 - quiet_run;
      std::size_t end = i + 1;
      while (end < block_rms.size() && block_rms[end] < level) ++end;
      // A pause that may still be going on is cut at its middle so far only
      // once the longest piece forces it; else wait to see its end.
      if (end == block_rms.size() && block_rms.size() < rules.longest_piece) return std::nullopt;
      return start + (end - start) / 2;
    }
  }
  if (block_rms.size() < rules.longest_piece) return std::nullopt;
  // No pause in the longest piece: the quietest stretch of a pause's length
  // in its last third.
  const std::size_t from = rules.longest_piece * 2 / 3;
  std::size_t best = from;
  float best_sum = -1.0f;
  for (std::size_t at = from; at + rules.pause <= block_rms.size(); ++at) {
    float sum = 0.0f;
    for (std::size_t k = at; k < at + rules.pause; ++k) sum += block_rms[k];
    if (best_sum < 0.0f || sum < best_sum) {
      best_sum = sum;
      best = at;
    }
  }
  return best + rules.pause / 2;
}

}  // namespace dorvel
