#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "models/catalogue.hpp"
#include "models/model_files.hpp"

namespace dorvel {

// Removes the model `spec` from the application's own models folder, with
// its partial download, and answers what is left of it: a development copy
// or nothing. Only the catalogue's file names are ever removed, only there,
// and a link is removed, never what it points to. A model that is not
// installed there fails with "{label} is not installed in {folder}".
std::expected<ModelStatus, std::string> remove_app_model(const AppHandle& app, const ModelSpec& spec);

class Dispatcher;
// remove_model {modelKey}: `release` is called with the removed file's path
// first, so that an engine that keeps it loaded lets it go and the disk space
// is freed at once.
void register_model_removal_commands(Dispatcher& dispatcher, ModelCatalogue catalogue,
                                     std::function<void(const std::filesystem::path&)> release);

}  // namespace dorvel
