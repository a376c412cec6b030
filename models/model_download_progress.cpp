#include "models/model_download_progress.hpp"

#include "core/events.hpp"

namespace dorvel {

Json to_json(const ModelDownloadProgress& progress) {
  Json out;
  out["key"] = progress.key;
  out["phase"] = progress.phase;
  out["downloadedBytes"] = progress.downloaded_bytes;
  out["totalBytes"] = optional_json(progress.total_bytes);
  return out;
}

void emit_model_download_progress(const AppHandle& app, std::string_view key, std::string_view phase,
                                  std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes) {
  ModelDownloadProgress progress{std::string(key), std::string(phase), downloaded_bytes, total_bytes};
  app.emit(events::kModelDownloadProgress, to_json(progress));
}

}  // namespace dorvel
