/*
 * Maps preset names to models by exact, case-sensitive match, so "Cool" gets the default, not
 * "cool".
 */
#include "transcription/presets.hpp"

namespace dorvel {

PresetModel preset_model(std::string_view preset) {
  if (preset == "maxAccuracy") return {"max", true};
  if (preset == "balancedPlus") return {"medium", true};
  if (preset == "balanced") return {"fast", true};
  if (preset == "cool") return {"fast", false};
  return {"quality", true};
}

}  // namespace dorvel
