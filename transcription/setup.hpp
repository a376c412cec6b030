#pragma once

#include "models/catalogue.hpp"
#include "transcription/limits.hpp"

namespace dorvel {

// What every transcription works with beyond its audio and the user's
// choices: the models it may load and the engine's time limits, both fixed
// for the run by the composition root. Cheap to copy, as threads of their
// own (the warm-ups) do.
struct TranscriptionSetup {
  ModelCatalogue models;
  TranscriptionLimits limits;
  // False in `dorvel invoke`, whose process ends with the reply and takes
  // its engine along: a warm-up there would warm nothing.
  bool engine_outlives_command = true;
};

}  // namespace dorvel
