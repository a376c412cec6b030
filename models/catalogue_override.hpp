#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "models/catalogue.hpp"

namespace dorvel {

// The command-line option that names a catalogue file: --model-catalogue=FILE.
inline constexpr std::string_view kModelCatalogueFlag = "--model-catalogue=";

// `base` (by default the compiled-in catalogue) with entries replaced from a
// JSON file of the form
//   {"models": [{"key": "quality", "fileName": "ggml-x.bin", "url": "...",
//                "sha256": "<64 hex>", "size": 123, "label": "optional"}]}
// Keys must be catalogue keys; entries not named keep their compiled-in
// values. It exists so that a development machine or a test can install
// models of its own (a synthetic model's digest, a loopback download) through
// the real application.
//
// The file decides what is downloaded and which digest is trusted, so it must
// be the user's own: a regular file (not a link to one, and never a FIFO or a
// device, which are refused without waiting) owned by this user that nobody
// else may write, at most 64 KiB. URLs are HTTPS, or plain HTTP on the
// loopback interface only. Read once, by the composition root at start-up,
// which hands the catalogue to whatever installs or loads models.
std::expected<ModelCatalogue, std::string> load_model_catalogue_override(const std::filesystem::path& file,
                                                                        ModelCatalogue base = {});

// The compiled-in catalogue with the entries of each `--model-catalogue=FILE`
// among `args`, in turn; other arguments are ignored. What the application
// and `dorvel invoke` both start with.
std::expected<ModelCatalogue, std::string> model_catalogue_for_options(std::span<const std::string_view> args);

// A plain-HTTP address on this machine's loopback interface: the one kind of
// address besides HTTPS a catalogue entry may name (a test's file server).
bool is_loopback_http_url(std::string_view url);

}  // namespace dorvel
