#pragma once

namespace dorvel {

// The exact text the models panel recognises as a user's cancellation rather
// than a failure.
inline constexpr const char* kModelDownloadCancelled = "MODEL_DOWNLOAD_CANCELLED";

// Reply prefix when the installer's worker ends abnormally.
inline constexpr const char* kModelInstallTaskFailed = "Model install task failed: ";

}  // namespace dorvel
