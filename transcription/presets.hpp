#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// The model and GPU setting a saved preset stands for, as the warm-up and
// the command line need them without the interface's preset table.
struct PresetModel {
  std::string model_key;
  bool use_gpu = true;
};

// Unknown presets, like "quality", use the "quality" model with the GPU.
PresetModel preset_model(std::string_view preset);

}  // namespace dorvel
