#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace dorvel {

// Where a recording that is transcribed while it is made is cut into
// pieces: in the pauses between phrases, so no word is split, and seldom
// enough that each piece carries whole sentences for the model.
struct PieceRules {
  std::size_t block_samples = 1280;  // 80 ms at 16 kHz
  std::size_t shortest_piece = 50;   // blocks: 4 s
  std::size_t longest_piece = 300;   // blocks: 24 s, then a cut in the quietest place
  std::size_t pause = 6;             // blocks below the pause level: 480 ms
  float quietest_pause_level = 0.0035f;
};

// The block (from the start of `block_rms`, the RMS of each 80 ms block since
// the last cut) at which to cut next, in the middle of the first pause after
// the shortest piece; a piece that reached the longest length without a
// pause is cut in its quietest stretch. Nothing while no cut is due yet. The
// pause level follows the room: twice its noise floor, well under the voice,
// and never below the quietest level. A piece is never longer than the
// longest, however much of the recording waits.
std::optional<std::size_t> next_cut(std::span<const float> block_rms, const PieceRules& rules = {});

}  // namespace dorvel
