// Force-included into the whisper.cpp build (scripts/whisper-cpp.sh).
//
// Debian 12's Vulkan headers (1.3.239) predate the VK_EXT_layer_settings
// extension, whose two types ggml's Vulkan backend names when it builds its
// instance (to turn on the validation layer's best-practice checks when that
// layer is present). This declares them, with the extension's ABI, for the
// Vulkan backend's own sources only; with newer headers it does nothing. At
// run time the structure is chained exactly as it would be with newer
// headers, and drivers that do not know it pass over it.
#pragma once

#if defined(__cplusplus) && defined(ggml_vulkan_EXPORTS)
#include <vulkan/vulkan_core.h>

#ifndef VK_EXT_layer_settings
#include <cstdint>
#include <vector>

namespace vk {

enum class LayerSettingTypeEXT : std::int32_t { eBool32 = 0 };

struct LayerSettingEXT {
  const char* pLayerName;
  const char* pSettingName;
  LayerSettingTypeEXT type;
  std::uint32_t valueCount;
  const void* pValues;
};

struct LayerSettingsCreateInfoEXT {
  explicit LayerSettingsCreateInfoEXT(const std::vector<LayerSettingEXT>& settings)
      : settingCount(static_cast<std::uint32_t>(settings.size())), pSettings(settings.data()) {}

  // VK_STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO_EXT
  VkStructureType sType = static_cast<VkStructureType>(1000496000);
  const void* pNext = nullptr;
  std::uint32_t settingCount;
  const LayerSettingEXT* pSettings;
};

}  // namespace vk
#endif
#endif
