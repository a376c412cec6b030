// The real application under the test display (Xvfb, openbox, xcompmgr),
// started by WebKitWebDriver and observed from outside with X11 tools.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "tests/shell/desktop_session.hpp"

namespace dorvel::testing {
namespace {

using namespace std::chrono_literals;

// Reduces tool output to its first line, so that a search listing several windows gives one id:
// "123\n456\n" becomes "123".
std::string trim_copy(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.substr(0, text.find('\n'));
}

// Starts a fresh application for each test, so shortcuts, window positions and hidden windows do
// not carry over. The overlay is titled "Recording" for X11 tools, but the bridge addresses it by
// the label "voice-meter".
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // DISPLAY tells whether a desktop test environment was set up at all; the session then brings
    // up a display of its own and overwrites the variable.
    if (std::getenv("DISPLAY") == nullptr) {
      if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
      GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
    }
    auto started = DriverSession::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    app = std::move(*started);
    main_window = app->window_id("Dorvel");
    // The overlay is not mapped yet, but its X window already exists and can be searched for.
    overlay_window = app->window_id("Recording");
    ASSERT_FALSE(main_window.empty());
    ASSERT_FALSE(overlay_window.empty());
  }

  // "IsViewable" means that the window and all its ancestors are mapped. A window that is gone
  // gives empty output and so counts as not mapped.
  bool mapped(const std::string& window) { return xwininfo(window).find("IsViewable") != std::string::npos; }

  // Focusability, mouse handling and position are set before the window is shown, so that it never
  // appears in another state. Doubled braces are literal braces to fmt, and accept_mouse is passed
  // inverted because the operation is called setIgnoreCursorEvents.
  void show_overlay_at(int x, int y, bool accept_mouse) {
    auto shown = app->run(fmt::format(
        "const w = window.dorvelNative.window;"
        "await w.call('voice-meter', 'setFocusable', {{value: false}});"
        "await w.call('voice-meter', 'setAlwaysOnTop', {{value: true}});"
        "await w.call('voice-meter', 'setIgnoreCursorEvents', {{value: {}}});"
        "await w.call('voice-meter', 'setPosition', {{x: {}, y: {}}});"
        "await w.call('voice-meter', 'show');",
        accept_mouse ? "false" : "true", x, y));
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // The bridge call may return before the X server has mapped the window, so the helper waits
    // for what X reports.
    ASSERT_TRUE(wait_until([&] { return mapped(overlay_window); }));
  }

  std::unique_ptr<DriverSession> app;
  std::string main_window;
  std::string overlay_window;
};

TEST_F(Shell, PageLoadsAndTheBridgeRoundTrips) {
  auto page = app->run(
      "const n = window.dorvelNative;"
      "return {href: location.href, label: n.window.label, rendered: document.getElementById('root').childElementCount > 0,"
      " name: await n.app.name(), id: await n.app.identifier(), version: await n.app.version(),"
      " state: await n.invoke('load_app_state'), labels: await n.window.call(null, 'list')};");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ((*page)["href"], "dorvel://app/index.html");
  EXPECT_EQ((*page)["label"], "main");
  EXPECT_EQ((*page)["rendered"], true);
  EXPECT_EQ((*page)["name"], "Dorvel");
  EXPECT_EQ((*page)["id"], "app.dorvel.Dorvel");
  // A literal that has to change together with the application's version.
  EXPECT_EQ((*page)["version"], "0.2.11");
  EXPECT_TRUE((*page)["state"].contains("preset"));
  EXPECT_EQ((*page)["labels"], Json::array({"main", "voice-meter"}));

  // An event emitted to one window reaches that window's listeners.
  auto echoed = app->run(
      "const n = window.dorvelNative;"
      "const got = new Promise(resolve => n.listen('ping', resolve));"
      "await n.emitTo('main', 'ping', {n: 7});"
      "return await got;");
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  // The payload must come back as the same object, which shows that it survives the trip from the
  // page to the application and back.
  EXPECT_EQ(*echoed, (Json{{"n", 7}}));

  auto unknown = app->run("return await window.dorvelNative.invoke('transcribe_file', {});");
  ASSERT_FALSE(unknown.has_value());
  // The error must name the refused command, so that a page's author can tell which call failed.
  EXPECT_NE(unknown.error().find("transcribe_file"), std::string::npos) << unknown.error();
}

TEST_F(Shell, RefusesWhatThePagesMayNotDo) {
  // Each operation must be refused with its exact message, which also shows that the refusal comes
  // from the permission check and not from a bad argument.
  for (const char* op : {"setSize", "setFocus", "close", "startDragging", "setTitle"}) {
    auto refused = app->run(fmt::format("return await window.dorvelNative.window.call(null, '{}', {{}});", op));
    ASSERT_FALSE(refused.has_value()) << op;
    EXPECT_EQ(refused.error(), fmt::format("Window operation {} is not permitted", op));
  }
  // 'show' is a permitted operation, as the overlay tests use it, so the failure here can come
  // from the unknown label alone.
  auto missing = app->run("return await window.dorvelNative.window.call('settings', 'show');");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Window settings not found");

  // Only the bundle's own files exist, every answer carries the policy, and
  // no path reaches the file system.
  auto served = app->run(
      "const get = async (path) => { const r = await fetch(path);"
      " return [r.status, r.headers.get('content-security-policy') !== null]; };"
      "return [await get('/'), await get('/assets/index.js'), await get('/nope.js'),"
      " await get('/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd'), await get('/..%2f..%2fetc%2fpasswd'),"
      " await get('/%2Fetc%2Fpasswd')];");
  ASSERT_TRUE(served.has_value()) << served.error();
  // One pair per request: the status, and whether the policy header was there. An encoded slash
  // (%2f) is not a separator to the URL parser, so those paths reach the application undivided and
  // must still end in 404, with the policy.
  EXPECT_EQ(*served, Json::parse("[[200,true],[200,true],[404,true],[404,true],[404,true],[404,true]]"));

  // Served with their types, the page's own style sheet and script apply.
  auto typed = app->run(
      "const type = async (path) => (await fetch(path)).headers.get('content-type');"
      "return [await type('/'), await type('/assets/index.js'), await type('/assets/index.css'),"
      " [...document.styleSheets].every(s => s.cssRules.length > 0)];");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(*typed, Json::parse(R"(["text/html; charset=utf-8","text/javascript; charset=utf-8","text/css; charset=utf-8",true])"));

  // The interface's own font comes from the bundle, with its type, and is the one in use.
  auto font = app->run(
      "const r = await fetch('/assets/fonts/inter-cyrillic-wght-normal.woff2');"
      "await document.fonts.load('16px \"Inter Variable\"', 'Привіт');"
      "const loaded = [...document.fonts].filter(f => f.family.includes('Inter') && f.status === 'loaded');"
      "return [r.status, r.headers.get('content-type'), loaded.some(f => /400-45f/i.test(f.unicodeRange))];");
  ASSERT_TRUE(font.has_value()) << font.error();
  // The Cyrillic sample text is what makes the browser load the Cyrillic face: faces with a
  // unicode-range are fetched for characters inside it. The last check looks for a loaded face
  // covering U+0400 to U+045F, where all letters of the sample lie.
  EXPECT_EQ(*font, Json::parse(R"([200,"font/woff2",true])"));

  // Navigation away from the application's origin is refused.
  auto navigated = app->run(
      "location.href = 'https://example.invalid/';"
      "await new Promise(r => setTimeout(r, 500));"
      "return location.href;");
  ASSERT_TRUE(navigated.has_value()) << navigated.error();
  // The script waits half a second after asking to leave. That it can still answer, and from the
  // old address, shows that the page was not replaced.
  EXPECT_EQ(*navigated, "dorvel://app/index.html");
}

TEST_F(Shell, EveryPageRequestIsAnsweredAndChildFramesAreNotHeard) {
  // A string the JSON reader refuses (a lone surrogate): the promise still
  // settles, with the reason.
  auto surrogate = app->run(
      "try { await window.dorvelNative.invoke('copy_text', {text: '\\ud800'}); return 'resolved'; }"
      " catch (e) { return String(e); }");
  ASSERT_TRUE(surrogate.has_value()) << surrogate.error();
  // The message could not be parsed, yet the promise settles with a reason instead of leaving the
  // page waiting.
  EXPECT_EQ(*surrogate, "Bridge message is not valid JSON");

  // Nesting beyond the bound is answered, and the application lives on.
  auto deep = app->run(
      "let v = 0; for (let i = 0; i < 5000; i++) v = [v];"
      "try { await window.dorvelNative.emit('deep', v); return 'resolved'; } catch (e) { return String(e); }");
  ASSERT_TRUE(deep.has_value()) << deep.error();
  // The value is nested 5000 deep, far beyond the 128 levels allowed, and must be refused by the
  // depth check with its own message.
  EXPECT_EQ(*deep, "Bridge message is nested deeper than 128 levels");

  // A child frame reaches the same message channel, but not the page's
  // token: what it posts is not heard.
  auto framed = app->run(
      "const n = window.dorvelNative;"
      "let heard = false; await n.listen('from-frame', () => { heard = true; });"
      "const frame = document.createElement('iframe'); document.body.appendChild(frame);"
      "const w = frame.contentWindow;"
      "const channel = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.dorvel;"
      "if (!channel) return 'the frame has no channel';"
      "channel.postMessage(JSON.stringify({id: 1, kind: 'emit', event: 'from-frame', payload: 1}));"
      "const control = new Promise(r => n.listen('from-page', r));"
      "await n.emit('from-page', 2); await control;"
      "await new Promise(r => setTimeout(r, 300));"
      "frame.remove(); return heard;");
  ASSERT_TRUE(framed.has_value()) << framed.error();
  // The page emits its own event after the frame's message and waits for it, then for another 300
  // ms, so the frame's event had its chance to arrive. Without a channel in the frame the script
  // returns a text, which fails here instead of passing unnoticed.
  EXPECT_EQ(*framed, false);
  // A plain call after the refused messages shows that the application and its bridge still work.
  auto alive = app->run("return await window.dorvelNative.app.name();");
  ASSERT_TRUE(alive.has_value()) << alive.error();
  EXPECT_EQ(*alive, "Dorvel");
}

TEST_F(Shell, WindowsHaveTheirConfiguredProperties) {
  EXPECT_TRUE(mapped(main_window));
  std::string main_info = xwininfo(main_window);
  EXPECT_NE(main_info.find("Width: 1040"), std::string::npos) << main_info;
  EXPECT_NE(main_info.find("Height: 820"), std::string::npos) << main_info;
  // The window manager enforces the minimum size from these hints, so the property is checked
  // rather than an attempt to shrink the window.
  EXPECT_NE(xprop(main_window, "WM_NORMAL_HINTS").find("minimum size: 820 by 640"), std::string::npos);
  EXPECT_NE(xprop(main_window, "WM_HINTS").find("input focus: True"), std::string::npos);

  // The overlay exists from the start, hidden, never focusable.
  EXPECT_FALSE(mapped(overlay_window));
  // Two ways to the focus have to be closed. The input hint tells the window manager not to assign
  // it, and without WM_TAKE_FOCUS among the protocols the window is not invited to take it itself.
  EXPECT_NE(xprop(overlay_window, "WM_HINTS").find("input focus: False"), std::string::npos);
  std::string protocols = xprop(overlay_window, "WM_PROTOCOLS");
  EXPECT_EQ(protocols.find("WM_TAKE_FOCUS"), std::string::npos) << protocols;
  std::string overlay_info = xwininfo(overlay_window);
  // A 32-bit visual has an alpha channel, which the compositor needs to show the overlay's
  // transparent parts.
  EXPECT_NE(overlay_info.find("Depth: 32"), std::string::npos) << "no RGBA visual: " << overlay_info;
  // The first number says that the decorations field is in use, the third sets that field to none.
  EXPECT_NE(xprop(overlay_window, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos)
      << "decorated: " << xprop(overlay_window, "_MOTIF_WM_HINTS");

  // The window manager looks after _NET_WM_STATE and _NET_WM_DESKTOP for windows it manages, so
  // these are read once the overlay is mapped.
  show_overlay_at(300, 700, false);
  std::string state = xprop(overlay_window, "_NET_WM_STATE");
  for (const char* flag : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(state.find(flag), std::string::npos) << flag << " missing from " << state;
  }
  // 4294967295 is 0xFFFFFFFF, the desktop number that stands for all workspaces.
  EXPECT_NE(xprop(overlay_window, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos) << "not on all workspaces";
  overlay_info = xwininfo(overlay_window);
  EXPECT_NE(overlay_info.find("Width: 520"), std::string::npos) << overlay_info;
  EXPECT_NE(overlay_info.find("Height: 96"), std::string::npos) << overlay_info;

  auto position = app->run("return await window.dorvelNative.window.call('voice-meter', 'outerPosition');");
  ASSERT_TRUE(position.has_value()) << position.error();
  // nlohmann::json keeps its keys sorted, so the comparison does not depend on the order in which
  // x and y arrive.
  EXPECT_EQ(nlohmann::json(*position), (nlohmann::json{{"x", 300}, {"y", 700}}));
  auto flags = app->run(
      "const w = window.dorvelNative.window;"
      "return [await w.call('voice-meter', 'isVisible'), await w.call('voice-meter', 'isAlwaysOnTop'),"
      " await w.call('voice-meter', 'isDecorated'), await w.call('voice-meter', 'isResizable'),"
      " await w.call('voice-meter', 'title'), await w.call('voice-meter', 'innerSize')];");
  ASSERT_TRUE(flags.has_value()) << flags.error();
  // The application's own account of the overlay must agree with what the X tools reported above.
  EXPECT_EQ(nlohmann::json(*flags), nlohmann::json::parse(R"([true,true,false,false,"Recording",{"width":520,"height":96}])"));
}

TEST_F(Shell, OverlayNeverTakesTheFocusFromATextWindow) {
  // The probe gets the session's environment so that it joins the same private bus; the
  // accessibility lookup further down could not find its entry otherwise.
  ChildProcess probe = start_probe({"entry", "typed:"}, app->env());
  std::string probe_window;
  ASSERT_TRUE(wait_until([&] {
    probe_window = trim_copy(output_of({"xdotool", "search", "--name", "^Probe Entry$"}));
    // The probe must be active before the overlay appears, or an unchanged focus would prove
    // nothing.
    return !probe_window.empty() && active_window() == probe_window;
  })) << "the probe window never became active";

  // The overlay accepts the mouse here, so that the clicks below land on it instead of passing
  // through to what lies beneath.
  show_overlay_at(600, 600, true);
  EXPECT_EQ(active_window(), probe_window) << "showing the overlay moved the focus";

  // Click and drag on the overlay's card: the focus stays where it was.
  output_of({"xdotool", "mousemove", "860", "648", "click", "1"});
  output_of({"xdotool", "mousemove", "860", "648", "mousedown", "1", "mousemove", "900", "660", "mouseup", "1"});
  // A focus change would arrive a little later, so the check waits before it looks.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(active_window(), probe_window) << "clicking the overlay moved the focus";

  // And the keys still go to the text field.
  output_of({"xdotool", "type", "--delay", "20", "ok"});
  EXPECT_TRUE(wait_until([&] {
    // An object as the answer means that the application still sees a focused text field in
    // another program.
    auto focused = app->run("return await window.dorvelNative.invoke('focused_input_anchor');");
    return focused.has_value() && focused->is_object();
  }));
  // The probe runs until it is ended; killing it closes its end of the pipe, so that reading to
  // the end can finish.
  probe.kill();
  auto typed = probe.read_stdout_to_end();
  ASSERT_TRUE(typed.has_value());
  // The field reports each keystroke, first "typed:o", then "typed:ok". The second line shows that
  // both keys reached it, at the end of the existing text.
  EXPECT_NE(typed->find("text typed:ok"), std::string::npos) << *typed;
}

TEST_F(Shell, FocusedInputAnchorReportsTheCaretOfAGtkEntry) {
  // Focus in the application's own window: nothing to anchor to.
  auto none = app->run("return await window.dorvelNative.invoke('focused_input_anchor');");
  ASSERT_TRUE(none.has_value()) << none.error();
  // A null result is an answer, not a failure: callers must expect it when no other program's text
  // field has the focus.
  EXPECT_TRUE(none->is_null()) << *none;

  ChildProcess probe = start_probe({"entry", "hello"}, app->env());
  ASSERT_TRUE(wait_until([&] {
    std::string id = trim_copy(output_of({"xdotool", "search", "--name", "^Probe Entry$"}));
    return !id.empty() && active_window() == id;
  }));
  Json anchor;
  ASSERT_TRUE(wait_until([&] {
    // The entry may take a moment to show up on the accessibility bus, so failures and null
    // answers are polled away, and the first object is kept for the checks below.
    auto found = app->run("return await window.dorvelNative.invoke('focused_input_anchor');");
    if (!found || !found->is_object()) return false;
    anchor = *found;
    return true;
  })) << "no anchor for the focused entry";
  // The probe's window sits at (100, 100), 400 wide; the caret is after
  // "hello", one pixel wide, inside it.
  EXPECT_EQ(anchor["width"], 1.0);
  EXPECT_GT(anchor["height"].get<double>(), 5.0);
  EXPECT_GT(anchor["x"].get<double>(), 105.0);
  EXPECT_LT(anchor["x"].get<double>(), 300.0);
  EXPECT_GE(anchor["y"].get<double>(), 100.0);
  // The window is 120 high and starts at 100, so the caret must lie above 220. The bounds are
  // loose because fonts and window frames shift the exact place.
  EXPECT_LT(anchor["y"].get<double>(), 220.0);

  // The command-line path reaches the same answer.
  auto cli = Json::parse(output_of({DORVEL_BINARY, "invoke", "focused_input_anchor"}, app->env()), nullptr, false);
  ASSERT_TRUE(cli.is_object()) << cli;
  for (const char* key : {"x", "y", "width", "height"}) EXPECT_EQ(cli[key].get<double>(), anchor[key].get<double>()) << key;
}

TEST_F(Shell, KeyGrabFiresAndIsRefusedWhenTaken) {
  // The page registers Control+Space itself once its state has loaded; a
  // registration of ours made before that would lose its handler to the page's.
  ASSERT_TRUE(wait_until([&] {
    // An error from the page also means another try, since the script may run while the page is
    // still starting.
    auto found = app->run("return await window.dorvelNative.shortcuts.isRegistered('Control+Space');");
    return found && *found == true;
  })) << "the page never registered its shortcut";
  auto registered = app->run(
      "window.__keys = [];"
      "await window.dorvelNative.shortcuts.register('Control+Space', s => window.__keys.push(s));"
      "return [await window.dorvelNative.shortcuts.isRegistered('Ctrl+Space'),"
      "        await window.dorvelNative.shortcuts.isRegistered('Escape')];");
  ASSERT_TRUE(registered.has_value()) << registered.error();
  // "Ctrl+Space" finds what was registered as "Control+Space", so both spellings name one
  // shortcut; Escape shows that the answer is not simply true for any key.
  EXPECT_EQ(*registered, Json::parse("[true,false]"));

  output_of({"xdotool", "key", "ctrl+space"});
  Json keys;
  EXPECT_TRUE(wait_until([&] {
    auto found = app->run("return window.__keys;");
    keys = found ? *found : Json();
    // One stroke brings two events, press and release, so the wait is for both. If the page cannot
    // be read, keys is null with size 0 and the polling goes on.
    return keys.size() >= 2;
  }));
  EXPECT_EQ(keys, Json::parse(R"(["Pressed","Released"])"));

  // With Num Lock on, the chord still fires.
  output_of({"xdotool", "key", "Num_Lock", "ctrl+space", "Num_Lock"});
  EXPECT_TRUE(wait_until([&] {
    auto found = app->run("return window.__keys.length;");
    // Two events from the first stroke and two from this one.
    return found && *found == 4;
  }));

  // X lets one client hold a given key combination. The probe takes Control+Shift with F12 from a
  // separate process, so the application's own grab must fail.
  ChildProcess holder = start_probe({"grab", "F12"});
  // Gives the probe time to start and take the grab before the application tries.
  std::this_thread::sleep_for(500ms);
  auto taken = app->run("return await window.dorvelNative.shortcuts.register('Control+Shift+F12', () => {});");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Shortcut Control+Shift+F12 is already taken by another application");
  auto after = app->run("return await window.dorvelNative.shortcuts.isRegistered('Control+Shift+F12');");
  ASSERT_TRUE(after.has_value());
  // A refused registration must leave no entry behind, or the page would believe that it owns the
  // shortcut.
  EXPECT_EQ(*after, false);

  auto unregistered = app->run(
      "await window.dorvelNative.shortcuts.unregister('Control+Space');"
      "return await window.dorvelNative.shortcuts.isRegistered('Control+Space');");
  ASSERT_TRUE(unregistered.has_value()) << unregistered.error();
  EXPECT_EQ(*unregistered, false);
}

TEST_F(Shell, CloseHidesTheMainWindowAndASecondLaunchShowsIt) {
  // -c asks the window manager to close the window, as its close button does, and -i says that the
  // argument is a window id and not a title.
  output_of({"wmctrl", "-i", "-c", main_window});
  ASSERT_TRUE(wait_until([&] { return !mapped(main_window); })) << "a close did not hide the main window";
  // Signal 0 only tests whether the process exists.
  EXPECT_EQ(::kill(app->app_pid(), 0), 0) << "the application ended on close";
  // The page must keep answering while its window is hidden.
  auto visible = app->run("return await window.dorvelNative.window.call('main', 'isVisible');");
  ASSERT_TRUE(visible.has_value());
  EXPECT_EQ(*visible, false);

  // The second process finds the first one over the private bus, which it knows from this
  // environment; it must then leave with success instead of running on beside it.
  auto second = run_dorvel({}, app->env());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(wait_until([&] { return mapped(main_window); })) << "a second launch did not show the main window";
  EXPECT_TRUE(wait_until([&] { return active_window() == main_window; })) << "the main window was not focused";
}

TEST_F(Shell, MainWindowComesBackWhereItWasLeft) {
  // Gives null when the position cannot be read, so callers can poll it or compare it without
  // handling an error.
  auto position = [&]() -> Json {
    auto found = app->run("return await window.dorvelNative.window.call('main', 'outerPosition');");
    return found ? *found : Json();
  };
  output_of({"xdotool", "windowmove", main_window, "210", "130"});
  Json moved;
  ASSERT_TRUE(wait_until([&] {
    moved = position();
    // Window frames may shift the result, so anything less than 20 pixels from 210 counts as
    // moved: 211 passes, 230 does not. The position actually reached is kept in moved, and later
    // checks compare with that exactly.
    return moved.is_object() && moved["x"] != Json() && std::abs(moved["x"].get<int>() - 210) < 20;
  })) << "the window manager did not move the window: " << moved;

  // Closed (which hides) and brought back by a second launch; then hidden
  // and shown by the interface.
  output_of({"wmctrl", "-i", "-c", main_window});
  ASSERT_TRUE(wait_until([&] { return !mapped(main_window); }));
  auto second = run_dorvel({}, app->env());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(wait_until([&] { return mapped(main_window); }));
  // The window manager may still place the window after it is mapped, so the position is read once
  // it has settled.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(position(), moved);

  auto cycled = app->run(
      "const w = window.dorvelNative.window;"
      "await w.call('main', 'hide'); await new Promise(r => setTimeout(r, 300));"
      "await w.call('main', 'show'); await new Promise(r => setTimeout(r, 300));"
      "return await w.call('main', 'outerPosition');");
  ASSERT_TRUE(cycled) << cycled.error();
  // Hiding and showing through the bridge does not involve a second launch, so this checks that
  // path separately.
  EXPECT_EQ(*cycled, moved);
}

TEST_F(Shell, RestartReExecutesTheApplication) {
  auto web_processes = [&] {
    // -f matches the whole command line. Process names are cut to 15 characters, and
    // "WebKitWebProcess" has 16, so a match on the name alone would find nothing.
    return output_of({"pgrep", "-P", std::to_string(app->app_pid()), "-f", "WebKitWebProcess"});
  };
  std::string before = web_processes();
  ASSERT_FALSE(before.empty());
  // Asked a moment later: the page goes away with the process image, and
  // the driver wants its answer first.
  auto restarting = app->run("setTimeout(() => window.dorvelNative.process.restart(), 300); return 'asked';");
  ASSERT_TRUE(restarting.has_value()) << restarting.error();
  // The same process with a new image: new web processes, and its windows
  // back on the display (X hands the new connection the same window ids).
  std::string after;
  ASSERT_TRUE(wait_until(
      [&] {
        after = web_processes();
        // Looks for the first old pid in the new list: with "4100" before, "4177" passes and a
        // list still holding "4100" does not. An empty list means that the restart is under way,
        // so the wait goes on.
        return !after.empty() && after.find(before.substr(0, before.find('\n'))) == std::string::npos;
      },
      20s))
      << "the web process was not replaced: " << before << " / " << after;
  EXPECT_TRUE(wait_until([&] {
    // Searched again by title and not taken from main_window, so the check holds whichever id the
    // new window has. The search by pid still works because exec keeps the pid.
    std::string window = app->window_id("Dorvel");
    return !window.empty() && mapped(window);
  }));
  EXPECT_EQ(::kill(app->app_pid(), 0), 0);
}

// As started at login: in the tray with the main window unmapped, yet its
// page loaded and answering (it is what handles Control+Space); the next
// launch shows the window.
TEST(ShellStartedHidden, TheMainPageRunsUnseenUntilTheNextLaunch) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
    GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
  }
  // The fixture starts the application without arguments, so this test starts its own. start()
  // returns successfully once the page's bridge is there, so success already shows that the page
  // loads unseen.
  auto started = DriverSession::start({.args = {"--hidden"}});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& app = *started;
  auto answered = app->run("return await window.dorvelNative.window.call('main', 'isVisible');");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, Json(false));
  const std::string main_window = app->window_id("Dorvel");
  ASSERT_FALSE(main_window.empty());
  auto mapped = [&] { return xwininfo(main_window).find("IsViewable") != std::string::npos; };
  // The application's answer and the X server's must agree that the window is hidden.
  EXPECT_FALSE(mapped());

  // Launched without --hidden, in the same environment, so that it reaches the running application
  // and asks for its window.
  auto second = run_dorvel({}, app->env());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(wait_until(mapped)) << "a later launch did not show the main window";
}

}  // namespace
}  // namespace dorvel::testing
