#include "app/cli.hpp"

#include "app/command_table.hpp"
#include "app/platform_services.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "core/app_info.hpp"
#include "core/json_bounds.hpp"
#include "core/text.hpp"
#include "models/catalogue_override.hpp"
#include "platform/linux/shell/desktop_app.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/transcribe_cli.hpp"

namespace dorvel {

namespace {

// Events go to standard error, one line each, so that standard output holds
// nothing but the reply.
class StderrEventSink final : public EventSink {
 public:
  // The line is built before the lock is taken, so the mutex covers only the write and the flush,
  // and events from several threads cannot interleave. Indent -1 keeps the payload on one line,
  // and the `replace` handler substitutes invalid UTF-8 where the default one would throw.
  void emit(std::string_view event, const Json& payload) override {
    std::string line = fmt::format("event {} {}\n", event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // There are no windows to choose between here, so the target is dropped and the event is printed
  // like any other.
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }

 private:
  std::mutex mutex_;
};

// The whole text, also past a NUL that a message may carry.
void print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

void print_help(std::FILE* out) {
  std::string text = fmt::format(
      "{} {} - local dictation: speak, and the text appears where you type.\n"
      "\n"
      "Usage:\n"
      "  dorvel                              start the desktop application\n"
      "  dorvel --hidden                     the same, in the tray only (how it starts at login)\n"
      "{}"
      "  dorvel --model-catalogue=FILE       the same, with model entries of a JSON file of your own\n"
      "                                      (a development model's digest, a download from this machine)\n"
      "  dorvel invoke <command> [<json>]    run one command and print its JSON reply\n"
      "  dorvel transcribe FILE [options]    transcribe a WAV file and print the text\n"
      "                                      (dorvel transcribe --help for the options)\n"
      "  dorvel --model-catalogue=FILE invoke ... | transcribe ...\n"
      "                                      the same, with the model entries of that file\n"
      "  dorvel toggle                       start or stop a dictation in the running Dorvel,\n"
      "                                      as Control+Space does (bind it to a key where the\n"
      "                                      desktop lets no application take a shortcut)\n"
      "  dorvel stop                         stop and paste (a key release: hold-to-talk)\n"
      "  dorvel cancel                       cancel the dictation\n"
      "  dorvel pause                        pause or resume the dictation\n"
      "  dorvel --help                       show this help\n"
      "\n"
      "Commands for `invoke` (arguments as one JSON object):\n",
      app_info::kProductName, app_info::version(),
      development_switches_built()
          ? "  dorvel --dev-server                 the same, with the interface from the development server\n"
          : "");
  // Only the names are wanted: nothing of the platform is resolved for them.
  AppState unused;
  for (const auto& name : make_dispatcher(unused, Platform{}, TranscriptionSetup{}).names()) {
    text += fmt::format("  {}\n", name);
  }
  text +=
      "\n`invoke` prints the reply on standard output and exits 0, or prints the error on\n"
      "standard error and exits 1. Events emitted meanwhile go to standard error as\n"
      "`event <name> <payload-json>`.\n";
  std::fputs(text.c_str(), out);
}

int invoke(std::string_view command, std::string_view json_args, TranscriptionSetup setup) {
  Json args = Json::object();
  if (!json_args.empty()) {
    auto parsed = parse_bounded_json(json_args);
    if (!parsed) {
      std::string text = fmt::format("The arguments are {}\n", parsed.error());
      std::fputs(text.c_str(), stderr);
      return 1;
    }
    if (!parsed->is_object()) {
      std::fputs("The arguments must be one JSON object, for example '{\"modelKey\":\"fast\"}'\n", stderr);
      return 1;
    }
    args = std::move(*parsed);
  }
  auto state = std::make_shared<AppState>();
  AppHandle app(AppPaths::standard(), std::make_shared<StderrEventSink>(), state);
  // A command is a start like the application's: what ended runs left goes
  // before this one saves anything.
  remove_app_state_leftovers(app);
  // The command's engine ends with the command.
  setup.engine_outlives_command = false;
  Dispatcher dispatcher = make_dispatcher(*state, command_line_platform(app), setup);
  std::promise<CommandResult> done;
  auto reply = done.get_future();
  dispatcher.dispatch(app, command, args, [&done](CommandResult result) { done.set_value(std::move(result)); });
  CommandResult result = reply.get();
  if (!result) {
    print(stderr, result.error() + "\n");
    return 1;
  }
  print(stdout, result->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  return 0;
}

}  // namespace

bool is_cli_invocation(std::span<const std::string_view> args) {
  for (auto arg : args) {
    // One argument that is not a desktop flag is enough to choose the command line; an empty list
    // falls through to false and starts the desktop.
    if (!is_desktop_flag(arg)) return true;
  }
  return false;
}

int run_cli(std::span<const std::string_view> all_args) {
  // A release is built without them (CMakeLists.txt); saying so beats
  // "Unknown option" for a switch a guide or an old script may still name.
  if (!development_switches_built()) {
    for (auto arg : all_args) {
      if (!is_development_switch(arg)) continue;
      std::string line = fmt::format("dorvel: {} is only in development builds; this build does not have it\n", arg);
      std::fputs(line.c_str(), stderr);
      return 2;
    }
  }
  // `--model-catalogue=FILE` ahead of `invoke` or `transcribe` replaces
  // catalogue entries as it does for the application, read with the same
  // checks; without it the command line runs on the compiled-in catalogue.
  std::size_t catalogue_options = 0;
  while (catalogue_options < all_args.size() && all_args[catalogue_options].starts_with(kModelCatalogueFlag)) {
    ++catalogue_options;
  }
  auto args = all_args.subspan(catalogue_options);
  TranscriptionSetup setup;
  if (catalogue_options > 0) {
    if (args.empty() || (args[0] != "invoke" && args[0] != "transcribe")) {
      std::fputs("Usage: dorvel --model-catalogue=FILE invoke <command> [<json-arguments>]\n"
                 "       dorvel --model-catalogue=FILE transcribe FILE [options]\n",
                 stderr);
      return 2;
    }
    auto catalogue = model_catalogue_for_options(all_args.first(catalogue_options));
    if (!catalogue) {
      std::string text = catalogue.error() + "\n";
      std::fputs(text.c_str(), stderr);
      return 1;
    }
    setup.models = std::move(*catalogue);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_help(stdout);
    return 0;
  }
  // Internal: started by the clipboard of `invoke`, never by a user.
  if (args[0] == kClipboardOwnerFlag) return run_clipboard_owner_process();
  if (args[0] == "--version") {
    std::string line = fmt::format("{} {}\n", app_info::kProductName, app_info::version());
    std::fputs(line.c_str(), stdout);
    return 0;
  }
  if (args[0] == "invoke") {
    if (args.size() < 2 || args.size() > 3) {
      std::fputs("Usage: dorvel invoke <command> [<json-arguments>]\n", stderr);
      return 2;
    }
    return invoke(args[1], args.size() == 3 ? args[2] : std::string_view{}, setup);
  }
  for (const char* action : kDictationActions) {
    if (args[0] != action) continue;
    if (args.size() != 1) {
      std::fprintf(stderr, "Usage: dorvel %s (it takes no arguments)\n", action);
      return 2;
    }
    auto sent = send_dictation_action(action);
    if (!sent) {
      print(stderr, sent.error() + "\n");
      return 1;
    }
    return 0;
  }
  if (args[0] == "transcribe") {
    auto state = std::make_shared<AppState>();
    AppHandle app(AppPaths::standard(), std::make_shared<StderrEventSink>(), state);
    // A file's transcription uses no desktop facility: none is resolved.
    return run_transcribe_cli(app, state->engine, setup, args.subspan(1));
  }
  print(stderr, fmt::format("Unknown option: {}\n\n", printable_excerpt(args[0])));
  print_help(stderr);
  return 2;
}

}  // namespace dorvel
