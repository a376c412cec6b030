#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// Whisper writes what it hears that is not speech as annotations, the way
// subtitles do: "[Music]", "(upbeat music)", "[BELL RINGING]", "♪". Nobody
// dictates them, and a hum or a breath is heard as one, so they are taken
// out of every transcript.
struct WithoutAnnotations {
  std::string text;
  std::vector<std::string> removed;
};
WithoutAnnotations remove_sound_annotations(std::string_view transcript);

}  // namespace dorvel
