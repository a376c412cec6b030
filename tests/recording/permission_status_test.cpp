#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "delivery/permission_status.hpp"
#include "platform/linux/desktop_settings.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "platform/scripted/scripted_system_settings.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// Through the command table over the test's facilities as they are now.
CommandResult call(const testing::TestApp& t, std::string_view name) {
  const Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  std::promise<CommandResult> reply;
  dispatcher.dispatch(t.app, name, Json::object(), [&](CommandResult result) { reply.set_value(std::move(result)); });
  return reply.get_future().get();
}

TEST(PermissionStatus, DescribesTheDeviceAndTheAccessWithoutFailing) {
  struct Case {
    const char* what;
    std::function<void(AudioScript&)> script;
    bool available;
    std::string detail;
    std::string permission;
  };
  const Case cases[] = {
      {"a microphone", [](AudioScript&) {}, true, "Scripted Microphone: 48000 Hz / 2 ch", "authorized"},
      {"no name", [](AudioScript& s) { s.name = std::unexpected(std::string("gone")); }, true,
       "Default input: 48000 Hz / 2 ch", "authorized"},
      {"no config", [](AudioScript& s) { s.config = std::unexpected(std::string("device busy")); }, false,
       "Input device found, but config is unavailable: device busy", "authorized"},
      {"no microphone, never asked",
       [](AudioScript& s) {
         s.has_device = false;
         s.authorization = 0;
       },
       false, "No default input device found", "not_determined"},
      {"restricted", [](AudioScript& s) { s.authorization = 1; }, true, "Scripted Microphone: 48000 Hz / 2 ch",
       "restricted"},
      {"denied", [](AudioScript& s) { s.authorization = 2; }, true, "Scripted Microphone: 48000 Hz / 2 ch", "denied"},
      {"unknown", [](AudioScript& s) { s.authorization = 9; }, true, "Scripted Microphone: 48000 Hz / 2 ch",
       "unknown(9)"},
      {"no server",
       [](AudioScript& s) {
         s.has_device = false;
         s.authorization = std::unexpected(std::string("Failed to connect to the sound server: Connection refused"));
       },
       false, "No default input device found", "unavailable: Failed to connect to the sound server: Connection refused"},
  };
  for (const auto& c : cases) {
    testing::TestApp t;
    AudioScript script;
    c.script(script);
    auto input = std::make_shared<ScriptedAudioInput>(script);
    PermissionStatus status = permission_status(*input, *t.platform.desktop);
    EXPECT_EQ(status.microphone_available, c.available) << c.what;
    EXPECT_EQ(status.microphone_detail, c.detail) << c.what;
    EXPECT_EQ(status.microphone_permission, c.permission) << c.what;
    EXPECT_FALSE(status.accessibility_granted) << c.what;  // no desktop session
    EXPECT_EQ(input->access_requests(), 0) << c.what;      // never asks
    EXPECT_EQ(input->open_streams(), 0) << c.what;
  }
}

TEST(PermissionStatus, CommandsReplyWithTheRecordAndOpenTheSettings) {
  testing::TestApp t;
  t.platform.audio_input = std::make_shared<ScriptedAudioInput>();
  auto desktop = std::make_shared<ScriptedDesktop>();
  t.platform.desktop = desktop;
  EXPECT_EQ(call(t, "permission_status")->dump(),
            R"({"accessibility_granted":true,"microphone_available":true,)"
            R"("microphone_detail":"Scripted Microphone: 48000 Hz / 2 ch","microphone_permission":"authorized"})");

  auto settings = std::make_shared<ScriptedSystemSettings>();
  t.platform.system_settings = settings;
  EXPECT_EQ(*call(t, "open_microphone_settings"), nullptr);
  EXPECT_EQ(*call(t, "open_accessibility_settings"), nullptr);
  EXPECT_EQ(settings->opened(), (std::vector{SettingsPane::Microphone, SettingsPane::Accessibility}));
  settings->fail_with("Failed to open the sound settings: none of these is installed: pavucontrol");
  EXPECT_EQ(call(t, "open_microphone_settings").error(),
            "Failed to open the sound settings: none of these is installed: pavucontrol");

  // Where the desktop itself asks its user (a portal's consent dialog),
  // "Open" asks; no settings application is started, and the answer shows
  // in the next status.
  desktop->set_synthetic_input(SyntheticInput::NotDetermined);
  desktop->answer_requests_with(SyntheticInput::Granted);
  EXPECT_FALSE((*call(t, "permission_status"))["accessibility_granted"].get<bool>());
  EXPECT_EQ(*call(t, "open_accessibility_settings"), nullptr);
  EXPECT_EQ(desktop->journal(), std::vector<std::string>{"request synthetic input"});
  EXPECT_EQ(settings->opened().size(), 2u);
  EXPECT_TRUE((*call(t, "permission_status"))["accessibility_granted"].get<bool>());
}

// A stand-in settings tool: records its arguments, then waits until the test
// lets it go, and notes whether it was let go or gave up waiting.
void install_fake_tool(const std::filesystem::path& folder, const std::string& name) {
  // Written under a .tmp name and then renamed. A rename within one folder is atomic, so a test
  // that sees this file can read its whole line.
  const std::filesystem::path log = folder / "launched";
  // The script looks for this file up to 100 times with 0.1 s between, about 10 s, then writes
  // "released" or "gave-up". The test creates it after open() has returned. Had open() waited for
  // the script, the file would come too late and the result would be "gave-up".
  const std::filesystem::path release = folder / "release";
  // The name and "$*" are joined by a space, so a tool started without arguments logs its name
  // with a trailing space, as the expected text for xfce4-accessibility-settings has it.
  testing::write_file(folder / name, "#!/bin/sh\n"
                                     "echo \"" + name + " $*\" > '" + log.string() + ".tmp'\n"
                                     "mv '" + log.string() + ".tmp' '" + log.string() + "'\n"
                                     "i=0\n"
                                     "while [ ! -e '" + release.string() + "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                                     "if [ -e '" + release.string() + "' ]; then echo released; else echo gave-up; fi > '" +
                                     (folder / "ended").string() + "'\n");
  ::chmod((folder / name).c_str(), 0755);
}

std::string wait_for_file(const std::filesystem::path& path) {
  // Waits at most 100 times 50 ms, about 5 s, and stops as soon as the file exists.
  for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(50ms);
  return testing::read_file(path);
}

TEST(LinuxSystemSettings, StartsTheRunningDesktopsToolWithoutWaitingForIt) {
  struct Case {
    std::vector<std::string> installed;
    std::string desktop;
    SettingsPane pane;
    std::string launched;
  };
  // Two tools are installed in each case, so the result shows a preference and not just a find.
  // GNOME takes its own control center over pavucontrol, while XFCE takes pavucontrol for sound.
  // "ubuntu:KDE" is a colon-separated list in which KDE is recognised, and kcmshell5 serves when
  // kcmshell6 is absent. With no desktop named, gnome-control-center comes before
  // mate-at-properties.
  const Case cases[] = {
      {{"pavucontrol", "gnome-control-center"}, "GNOME", SettingsPane::Microphone, "gnome-control-center sound\n"},
      {{"pavucontrol", "kcmshell6"}, "XFCE", SettingsPane::Microphone, "pavucontrol --tab=4\n"},
      {{"kcmshell5", "gnome-control-center"}, "ubuntu:KDE", SettingsPane::Microphone, "kcmshell5 kcm_pulseaudio\n"},
      {{"gnome-control-center", "xfce4-accessibility-settings"}, "XFCE", SettingsPane::Accessibility,
       "xfce4-accessibility-settings \n"},
      {{"mate-at-properties", "gnome-control-center"}, "", SettingsPane::Accessibility,
       "gnome-control-center universal-access\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    for (const auto& tool : c.installed) install_fake_tool(folder.path(), tool);
    // The search path is a colon-separated list. Its first folder does not exist, and the lookup
    // has to go on to the next.
    LinuxSystemSettings settings("/nonexistent:" + folder.path().string(), c.desktop);
    ASSERT_TRUE(settings.open(c.pane)) << c.launched;
    EXPECT_EQ(wait_for_file(folder / "launched"), c.launched);
    testing::write_file(folder / "release", "");
    EXPECT_EQ(wait_for_file(folder / "ended"), "released\n") << "the command waited for the tool";
  }
}

TEST(LinuxSystemSettings, NamesWhatItLookedForWhenNothingIsInstalled) {
  testing::TempDir folder;
  install_fake_tool(folder.path(), "xfce4-accessibility-settings");  // the other pane's tool
  std::filesystem::create_directory(folder / "pavucontrol");         // a folder of that name is no tool
  LinuxSystemSettings settings(folder.path().string(), "KDE");
  // For KDE its own kcmshell tools lead the list, followed by those of other desktops. pavucontrol
  // is named as missing although a folder of that name lies in the search path.
  EXPECT_EQ(settings.open(SettingsPane::Microphone).error(),
            "Failed to open the sound settings: none of these is installed: kcmshell6, kcmshell5, pavucontrol, "
            "gnome-control-center, budgie-control-center, cinnamon-settings, mate-volume-control, pavucontrol-qt");
  // The accessibility tool could be started, but a request for the sound pane must not fall back
  // to it.
  EXPECT_FALSE(std::filesystem::exists(folder / "launched"));
}

}  // namespace
}  // namespace dorvel
