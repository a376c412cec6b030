#include <gtest/gtest.h>

#include <array>
#include <cmath>


#include <atomic>
#include <mutex>
#include <thread>

#include "core/app_bundle.hpp"
#include "core/bridge_protocol.hpp"
#include "core/command_thread.hpp"
#include "core/product_services.hpp"
#include "core/startup.hpp"
#include "core/tray_icon.hpp"
#include "core/window_config.hpp"
#include "core/window_ops.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "platform/linux/shell/accelerator.hpp"
#include "platform/linux/shell/appearance.hpp"
#include "platform/linux/shell/app_scheme.hpp"
#include "tests/support/test_support.hpp"

// Last: the X headers define macros that clash with GoogleTest's names.
#include <X11/X.h>
#include <X11/keysym.h>

namespace dorvel {
namespace {

TEST(BundleScheme, ServesOnlyTheBundlesOwnFiles) {
  auto index = shell::serve_bundle_path("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
  // The root path is an alias of the index file, so both must give the same bytes.
  EXPECT_EQ(shell::serve_bundle_path("/index.html").body, index.body);
  auto script = shell::serve_bundle_path("/assets/index.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");

  // Several of these would reach a real file if the path were tidied first:
  // "/assets/../index.html" and "/./index.html" both reduce to "/index.html", which is served
  // above. Expecting 404 fixes the rule that dot segments, doubled slashes, percent escapes,
  // backslashes and a missing leading slash are refused, not normalised.
  for (const char* path : {"/nope.js", "/assets/", "/../index.html", "/assets/../index.html", "/./index.html",
                           "/assets//index.js", "/%2e%2e/etc/passwd", "/..%2findex.html", "/assets\\index.js",
                           "index.html", "/etc/passwd", "/../../../../etc/passwd"}) {
    auto response = shell::serve_bundle_path(path);
    EXPECT_EQ(response.status, 404) << path;
    // The body is the same for a missing file and a malformed path, so the reply doesn't tell the
    // two apart.
    EXPECT_EQ(response.body, "Not found") << path;
  }
}

TEST(BundleScheme, OriginsMatchWhole) {
  EXPECT_TRUE(uri_has_origin("dorvel://app/index.html", kAppOrigin));
  EXPECT_TRUE(uri_has_origin("dorvel://app/?overlay=voice-meter", kAppOrigin));
  EXPECT_TRUE(uri_has_origin("dorvel://app", kAppOrigin));
  EXPECT_FALSE(uri_has_origin("dorvel://application/index.html", kAppOrigin));
  EXPECT_FALSE(uri_has_origin("dorvel://app.evil.example/", kAppOrigin));
  EXPECT_FALSE(uri_has_origin("http://127.0.0.1:14200/", kDevServerOrigin));
  EXPECT_FALSE(uri_has_origin("https://dorvel.app/", kAppOrigin));
}

TEST(BundleScheme, ThePageCarriesTheBuildsPolicy) {
  // The bundle's own tag is rewritten to the header's policy, which names the
  // build's product origin (none in a build without one).
  std::string page = shell::serve_bundle_path("/").body;
  // The search text includes the quotes on both sides, so the attribute must hold exactly the
  // policy; a tag that merely contained it among other directives would fail.
  EXPECT_NE(page.find("content=\"" + content_security_policy() + "\""), std::string::npos) << page;
  EXPECT_EQ(content_security_policy(), content_security_policy_for(product_services().origin));
}

// Has 32 characters, the same length that is required of new_bridge_token further down.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// The message as the page's bridge script sends it: with the page's token.
std::string from_page(std::string_view text) {
  // Text that doesn't open an object, or opens an empty one, is passed on unchanged, because there
  // is no first member to put the token in front of; "{}" would end in a stray comma.
  if (!text.starts_with("{") || text.starts_with("{}")) return std::string(text);
  // Drops the opening brace and writes a new one followed by the token, so {"id":16} becomes
  // {"token":"...","id":16}.
  return "{\"token\":\"" + std::string(kToken) + "\"," + std::string(text.substr(1));
}

TEST(BridgeProtocol, ValidatesEveryKind) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::int64_t> id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":1,"kind":"invoke","command":"load_app_state"})", true, 1, ""},
      {R"({"id":2,"kind":"invoke","command":"x","args":null})", true, 2, ""},
      {R"({"id":3,"kind":"invoke","command":"x","args":[1]})", false, 3, "Bridge message field args must be an object"},
      {R"({"id":4,"kind":"invoke"})", false, 4, "Bridge message field command must be a string"},
      {R"({"id":5,"kind":"emit","event":"e","target":"main","payload":{"a":1}})", true, 5, ""},
      {R"({"id":6,"kind":"emit","event":"e","target":7})", false, 6, "Bridge message field target must be a string"},
      {R"({"id":7,"kind":"window","label":null,"op":"show"})", true, 7, ""},
      {R"({"id":8,"kind":"window","label":3,"op":"show"})", false, 8, "Bridge message field label must be a string"},
      {R"({"id":9,"kind":"monitors","op":"at","x":1,"y":2})", true, 9, ""},
      {R"({"id":10,"kind":"monitors","op":"at","x":"1","y":2})", false, 10, "Bridge message field x must be a number"},
      {R"({"id":11,"kind":"monitors","op":"nearest"})", false, 11, "Unknown monitors operation nearest"},
      {R"({"id":12,"kind":"app","op":"version"})", true, 12, ""},
      {R"({"id":13,"kind":"shortcut","op":"register"})", false, 13, "Bridge message field accelerator must be a string"},
      {R"({"id":14,"kind":"process","op":"exit"})", false, 14, "Unknown process operation exit"},
      {R"({"id":15,"kind":"telepathy"})", false, 15, "Unknown bridge message kind telepathy"},
      // What the page sent is shown so that it cannot garble the message.
      {R"({"id":23,"kind":"tele\u0000pathy\n"})", false, 23, R"(Unknown bridge message kind tele\u0000pathy\n)"},
      {R"({"id":24,"kind":"process","op":"\u001b[2Jexit"})", false, 24, R"(Unknown process operation \u001b[2Jexit)"},
      {R"({"id":21,"kind":"updater","op":"downloadAndInstall"})", true, 21, ""},
      {R"({"id":22,"kind":"updater","op":"rollback"})", false, 22, "Unknown updater operation rollback"},
      {R"({"id":16})", false, 16, "Bridge message field kind must be a string"},
      {R"({"id":"17","kind":"app","op":"name"})", false, std::nullopt, "Bridge message has no integer id"},
      {R"({"id":1.5,"kind":"app","op":"name"})", false, std::nullopt, "Bridge message has no integer id"},
      {R"([1,2])", false, std::nullopt, "Bridge message is not a JSON object"},
      // Unparsable, but the id can be read: the page is answered.
      {R"({"id":1,)", false, 1, "Bridge message is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(from_page(c.text), kToken);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->id, *c.id);
    } else {
      EXPECT_EQ(parsed.error().id, c.id) << c.text;
      EXPECT_EQ(parsed.error().error, c.error) << c.text;
    }
  }
}

// The router acts on what the parser decoded, so the decoding must carry
// every field the operation needs.
TEST(BridgeProtocol, DecodesEachKindOnceIntoItsCall) {
  auto decoded = [](std::string_view text) {
    auto parsed = parse_bridge_message(from_page(text), kToken);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed->call : BridgeCall{};
  };
  auto invoke = std::get<InvokeCall>(decoded(R"({"id":1,"kind":"invoke","command":"paste_text","args":{"text":"a"}})"));
  EXPECT_EQ(invoke.command, "paste_text");
  EXPECT_EQ(invoke.args, Json({{"text", "a"}}));
  EXPECT_EQ(std::get<InvokeCall>(decoded(R"({"id":2,"kind":"invoke","command":"x"})")).args, Json::object());
  auto emit = std::get<EmitCall>(decoded(R"({"id":3,"kind":"emit","event":"e","target":"main","payload":[1]})"));
  EXPECT_EQ(emit.event, "e");
  EXPECT_EQ(emit.target, "main");
  EXPECT_EQ(emit.payload, Json::array({1}));
  EXPECT_EQ(std::get<EmitCall>(decoded(R"({"id":4,"kind":"emit","event":"e"})")).payload, Json(nullptr));
  auto at = std::get<MonitorsCall>(decoded(R"({"id":5,"kind":"monitors","op":"at","x":1.5,"y":-2})"));
  EXPECT_EQ(at.op, MonitorsOp::At);
  EXPECT_EQ(at.x, 1.5);
  EXPECT_EQ(at.y, -2);
  auto shortcut = std::get<ShortcutCall>(decoded(R"({"id":6,"kind":"shortcut","op":"isRegistered","accelerator":"Escape"})"));
  EXPECT_EQ(shortcut.op, ShortcutOp::IsRegistered);
  EXPECT_EQ(shortcut.accelerator, "Escape");
  EXPECT_EQ(std::get<AppCall>(decoded(R"({"id":7,"kind":"app","op":"identifier"})")).op, AppOp::Identifier);
  EXPECT_EQ(std::get<UpdaterCall>(decoded(R"({"id":8,"kind":"updater","op":"downloadAndInstall"})")).op,
            UpdaterOp::DownloadAndInstall);
  EXPECT_TRUE(std::holds_alternative<RestartCall>(decoded(R"({"id":9,"kind":"process","op":"restart"})")));
  // A window op the policy refuses still parses: the router answers it.
  auto window = std::get<WindowCall>(decoded(R"({"id":10,"kind":"window","label":"main","op":"close"})"));
  EXPECT_EQ(window.label, "main");
  ASSERT_FALSE(window.op);
  EXPECT_EQ(window.op.error().reason, WindowOpRejection::Reason::NotPermitted);
  auto show = std::get<WindowCall>(decoded(R"({"id":11,"kind":"window","label":null,"op":"setHeight","args":{"height":120}})"));
  EXPECT_EQ(show.label, std::nullopt);
  EXPECT_TRUE(show.op);
}

// Each row here must be rejected; what varies is whether the error carries an id. With an id the
// page can be answered, without one the message is dropped.
TEST(BridgeProtocol, EveryMessageOfThePageIsAnsweredAndNoOtherIs) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;  // nullopt: dropped without an answer
    std::string error;
  };
  // Built as a bare member so that the rows can place it first, in the middle or twice;
  // recognising the token must not depend on its position.
  const std::string token = "\"token\":\"" + std::string(kToken) + "\"";
  // The brackets balance, so this is well-formed JSON whose only fault is its depth.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  const Case cases[] = {
      // A lone surrogate: not JSON, but the page waits for this id.
      {"{\"id\":21,\"kind\":\"invoke\"," + token + ",\"command\":\"copy_text\",\"args\":{\"text\":\"\\ud800\"}}", 21,
       "Bridge message is not valid JSON"},
      // The id after the fault, as another sender might order it.
      {"{" + token + ",\"kind\":\"emit\",\"event\":\"\\udfff\",\"id\":22}", 22, "Bridge message is not valid JSON"},
      // 50,000 nested arrays once overflowed the GTK thread's stack.
      {"{\"id\":23,\"kind\":\"emit\"," + token + ",\"event\":\"e\",\"payload\":" + deep + "}", 23,
       "Bridge message is nested deeper than 128 levels"},
      {"{\"id\":24,\"kind\":\"invoke\"," + token + ",\"command\":\"save_app_state\",\"args\":{\"state\":" + deep + "}}",
       24, "Bridge message is nested deeper than 128 levels"},
      // Not from the page's own script (a child frame): never answered, also
      // when unparsable, since its ids are not the page's.
      {R"({"id":25,"kind":"app","op":"name"})", std::nullopt, "Bridge message does not carry this page's token"},
      {R"({"id":26,"kind":"app","op":"name","token":"ffffffffffffffffffffffffffffffff"})", std::nullopt,
       "Bridge message does not carry this page's token"},
      {R"({"id":27,"kind":"app","op":"name","token":7})", std::nullopt, "Bridge message does not carry this page's token"},
      {R"({"id":28,"kind":"app","op":"\ud800"})", std::nullopt, "Bridge message does not carry this page's token"},
      // A token or an id given twice is not trusted.
      {"{\"id\":29," + token + "," + token + ",\"kind\":\"app\",\"op\":\"\\ud800\"}", std::nullopt,
       "Bridge message does not carry this page's token"},
      {"{\"id\":30,\"id\":31," + token + ",\"op\":\"\\ud800\"}", std::nullopt, "Bridge message is not valid JSON"},
      {"not json at all", std::nullopt, "Bridge message does not carry this page's token"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text, kToken);
    // Must be an assertion that ends the test, since reading error() from a successful result is
    // undefined. The text is cut to 120 characters because the deeply nested rows are over 100,000
    // long.
    ASSERT_FALSE(parsed) << c.text.substr(0, 120);
    EXPECT_EQ(parsed.error().id, c.id) << c.text.substr(0, 120);
    EXPECT_EQ(parsed.error().error, c.error) << c.text.substr(0, 120);
  }
  // Within the bound the same kind of message is fine; an empty token
  // accepts nothing.
  const std::string nested = std::string(120, '[') + std::string(120, ']');
  // The payload's 120 arrays sit inside the message object, which makes 121 levels, under the
  // limit of 128.
  auto within =
      parse_bridge_message("{\"id\":32,\"kind\":\"emit\"," + token + ",\"event\":\"e\",\"payload\":" + nested + "}", kToken);
  ASSERT_TRUE(within) << within.error().error;
  EXPECT_EQ(within->id, 32);
  EXPECT_FALSE(parse_bridge_message(R"({"id":33,"kind":"app","op":"name","token":""})", ""));
  auto fresh = new_bridge_token();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 32u);
  // Two calls must give different tokens. value() throws if the second call failed, which
  // GoogleTest reports as a failure of this test.
  EXPECT_NE(*fresh, new_bridge_token().value());
}

TEST(BridgeProtocol, RepliesAndDeliveryScript) {
  // Compares serialised text, so the order of the members is fixed as well: type, id, ok, then
  // value or error.
  EXPECT_EQ(bridge_reply(4, Json{{"level", 0.5}}).dump(), R"({"type":"reply","id":4,"ok":true,"value":{"level":0.5}})");
  EXPECT_EQ(bridge_reply(5, std::unexpected(std::string("NO_SPEECH: quiet"))).dump(),
            R"({"type":"reply","id":5,"ok":false,"error":"NO_SPEECH: quiet"})");
  EXPECT_EQ(bridge_shortcut("Control+Space", false).dump(),
            R"({"type":"shortcut","accelerator":"Control+Space","state":"Released"})");
  // Text from a transcript cannot break out of the call, and a stray byte
  // does not lose the message.
  std::string script = bridge_delivery_script(bridge_event("e", Json("</script>\"); alert(1); (\"\xff")));
  EXPECT_EQ(script,
            "window.__dorvelReceive && window.__dorvelReceive({\"type\":\"event\",\"event\":\"e\",\"payload\":"
            "\"</script>\\\"); alert(1); (\\\"\xEF\xBF\xBD\"});");
}

// Permission goes by the operation's name alone; the arguments are checked by a separate function,
// which reports the field that is missing or has the wrong type.
TEST(WindowOps, PermitsTheCapabilitySetOnly) {
  for (const char* op : {"show", "hide", "setPosition", "setAlwaysOnTop", "setFocusable", "setIgnoreCursorEvents",
                         "toggleMaximize", "outerPosition", "innerSize", "scaleFactor", "isMinimizable", "list"}) {
    EXPECT_TRUE(is_permitted_window_op(op)) << op;
  }
  for (const char* op : {"setSize", "setFocus", "close", "startDragging", "setTitle", "destroy", "setFullscreen", ""}) {
    EXPECT_FALSE(is_permitted_window_op(op)) << op;
  }
  EXPECT_EQ(window_op_not_permitted("setSize"), "Window operation setSize is not permitted");
  // x is given, so the error has to name y, the first field that is lacking.
  EXPECT_EQ(check_window_op_args("setPosition", {{"x", 1}}).error(), "Window operation setPosition needs a number y");
  EXPECT_EQ(check_window_op_args("setFocusable", {{"value", "no"}}).error(),
            "Window operation setFocusable needs a boolean value");
  // Coordinates may be fractional and negative; only their being numbers is required.
  EXPECT_TRUE(check_window_op_args("setPosition", {{"x", 1.5}, {"y", -20}}).has_value());
}

TEST(WindowConfig, TwoWindowsAsConfigured) {
  // Ends the test on a mismatch, because the next lines index entries 0 and 1.
  ASSERT_EQ(std::size(kWindowConfigs), 2u);
  const auto& main = kWindowConfigs[0];
  const auto& overlay = kWindowConfigs[1];
  // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(main.label, "main");
  EXPECT_STREQ(overlay.label, "voice-meter");
  EXPECT_STREQ(overlay.content, "/?overlay=voice-meter");
  // Joined with && under EXPECT_TRUE, every flag must be set; the next line joins with || under
  // EXPECT_FALSE, so every flag must be clear. A failure doesn't say which flag was wrong.
  EXPECT_TRUE(main.visible && main.focusable && main.decorations && main.resizable);
  EXPECT_FALSE(overlay.visible || overlay.focusable || overlay.decorations || overlay.resizable || overlay.shadow);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.all_workspaces && overlay.skip_taskbar);
}

TEST(TrayIcon, ElevenBarsCentredOnRowNine) {
  auto pixels = tray_icon_rgba();
  // Pixels are stored row by row with four bytes each, alpha being the last.
  auto alpha = [&](int column, int row) { return pixels[(row * kTrayIconWidth + column) * 4 + 3]; };
  // Bar 0 (height 3) covers rows 8..10; bar 6 (height 17) rows 1..17; bar 4
  // (height 16) rows 1..17 as well.
  struct Bar {
    int column, top, bottom;
  };
  // Bar n stands in column 2n + 1, so columns 1, 7, 9, 13 and 21 are bars 0, 3, 4, 6 and 10. The
  // sample takes both ends, both tallest bars and one in between.
  for (auto bar : {Bar{1, 8, 10}, Bar{9, 1, 17}, Bar{13, 1, 17}, Bar{7, 4, 14}, Bar{21, 8, 10}}) {
    for (int row = 0; row < kTrayIconHeight; ++row) {
      EXPECT_EQ(alpha(bar.column, row), (row >= bar.top && row <= bar.bottom) ? 255 : 0)
          << "column " << bar.column << " row " << row;
    }
  }
  int opaque = 0;
  for (int i = 0; i < kTrayIconWidth * kTrayIconHeight; ++i) {
    // The OR of the three colour bytes is zero only if each of them is zero.
    EXPECT_EQ(pixels[i * 4] | pixels[i * 4 + 1] | pixels[i * 4 + 2], 0);  // black or clear
    if (pixels[i * 4 + 3] == 255) ++opaque;
    // The first remainder gives the column, the second its parity.
    if (i % kTrayIconWidth % 2 == 0) {
      EXPECT_EQ(pixels[i * 4 + 3], 0);  // even columns stay clear
    }
  }
  // The rows covered by each bar from left to right, 103 in total. Bar 4 counts as 17 although its
  // height is 16, because it covers rows 1..17. Bars not sampled above are checked only through
  // this sum.
  EXPECT_EQ(opaque, 3 + 5 + 7 + 11 + 17 + 13 + 17 + 13 + 9 + 5 + 3);
}

TEST(TrayIcon, WhileRecordingARedDotSetOffFromTheBars) {
  auto idle = tray_icon_rgba();
  auto recording = tray_recording_icon_rgba();
  auto pixel = [](const TrayIconPixels& p, int column, int row) {
    const int at = (row * kTrayIconWidth + column) * 4;
    return std::array<int, 4>{p[at], p[at + 1], p[at + 2], p[at + 3]};
  };
  const std::array<int, 4> red{kTrayDotRgb[0], kTrayDotRgb[1], kTrayDotRgb[2], 255};
  int dot = 0, changed = 0;
  for (int row = 0; row < kTrayIconHeight; ++row) {
    for (int column = 0; column < kTrayIconWidth; ++column) {
      auto now = pixel(recording, column, row);
      if (now == red) ++dot;
      if (now != pixel(idle, column, row)) ++changed;
      const double dx = column + 0.5 - kTrayDotColumn, dy = row + 0.5 - kTrayDotRow;
      const double distance = std::sqrt(dx * dx + dy * dy);
      if (distance <= 4.0) {
        EXPECT_EQ(now, red) << column << "," << row;
      } else if (distance <= 5.5) {
        EXPECT_EQ(now[3], 0) << column << "," << row;  // a clear ring between the dot and the bars
      } else {
        EXPECT_EQ(now, pixel(idle, column, row)) << column << "," << row;
      }
    }
  }
  EXPECT_GT(dot, 40);
  EXPECT_GT(changed, dot);
}

TEST(Appearance, OnlyADesktopThatPrefersDarkGetsTheDarkPagesUnlessItsThemeIsDark) {
  using shell::ColorScheme;
  EXPECT_EQ(shell::color_scheme_from_portal(0), ColorScheme::NoPreference);
  EXPECT_EQ(shell::color_scheme_from_portal(1), ColorScheme::Dark);
  EXPECT_EQ(shell::color_scheme_from_portal(2), ColorScheme::Light);
  EXPECT_EQ(shell::color_scheme_from_portal(7), ColorScheme::NoPreference);
  EXPECT_EQ(shell::color_scheme_from_gnome("default"), ColorScheme::NoPreference);
  EXPECT_EQ(shell::color_scheme_from_gnome("prefer-dark"), ColorScheme::Dark);
  EXPECT_EQ(shell::color_scheme_from_gnome("prefer-light"), ColorScheme::Light);
  struct Case {
    ColorScheme scheme;
    const char* theme;
    bool dark;
  };
  for (const auto& c : {
           Case{ColorScheme::Dark, "Adwaita", true},
           Case{ColorScheme::Light, "Adwaita-dark", false},
           Case{ColorScheme::NoPreference, "Adwaita", false},
           Case{ColorScheme::NoPreference, "Adwaita-dark", true},
           Case{ColorScheme::NoPreference, "Adwaita:dark", true},
       }) {
    EXPECT_EQ(shell::pages_are_dark(c.scheme, c.theme), c.dark) << c.theme;
  }
}

// Different spellings of a chord must give the same keysym, modifiers and canonical text, so that
// they can be recognised as one shortcut. Case and spaces around the plus sign don't matter.
TEST(Accelerators, ParseIntoOneChordPerSpelling) {
  struct Case {
    const char* text;
    KeySym keysym;
    unsigned modifiers;
    const char* canonical;
  };
  // Shift is carried only in the modifiers: Shift+K keeps the lower-case keysym XK_k, while the
  // canonical text shows a capital K. CommandOrControl means Control here, Alt is Mod1 and Super
  // is Mod4.
  for (auto c : {Case{"Control+Space", XK_space, ControlMask, "Control+Space"},
                 Case{"ctrl + space", XK_space, ControlMask, "Control+Space"},
                 Case{"CommandOrControl+Shift+K", XK_k, ControlMask | ShiftMask, "Control+Shift+K"},
                 Case{"Escape", XK_Escape, 0, "Escape"}, Case{"Esc", XK_Escape, 0, "Escape"},
                 Case{"Alt+F4", XK_F4, Mod1Mask, "Alt+F4"}, Case{"Super+1", XK_1, Mod4Mask, "Super+1"}}) {
    auto parsed = shell::parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->canonical, c.canonical) << c.text;
  }
  // A trailing plus leaves no key. Each message repeats the shortcut as it was typed, not in
  // canonical form.
  EXPECT_EQ(shell::parse_accelerator("Control+").error(), "Shortcut Control+ names no key");
  EXPECT_EQ(shell::parse_accelerator("Hyper+Space").error(), "Unknown modifier Hyper in shortcut Hyper+Space");
  EXPECT_EQ(shell::parse_accelerator("Control+Spaceship").error(), "Unknown key Spaceship in shortcut Control+Spaceship");
  // Refused although X11 defines a keysym of that name, so the accepted keys are narrower than
  // X11's own list.
  EXPECT_EQ(shell::parse_accelerator("F25").error(), "Unknown key F25 in shortcut F25");
}

TEST(FocusedInputAnchor, CaretThenFrameThenNothing) {
  using R = ScreenRect;
  struct Case {
    // Holds the role, then the caret's rectangle, then the frame of the whole field.
    FocusedElement element;
    std::optional<std::array<double, 4>> anchor;
  };
  // The caret wins when there is one: in the first row {10, 20, 0, 16} becomes {10, 20, 1, 16} and
  // the frame is ignored. Without a caret the frame is used as it is, but a frame of zero width
  // isn't widened and gives no anchor. The role is decisive too: Other yields nothing even with a
  // good caret and frame.
  const Case cases[] = {
      // An insertion point is widened to one pixel.
      {{FocusedRole::TextField, R{10, 20, 0, 16}, R{0, 0, 200, 30}}, std::array<double, 4>{10, 20, 1, 16}},
      {{FocusedRole::TextArea, R{10, 20, 0, 0}, std::nullopt}, std::array<double, 4>{10, 20, 1, 1}},
      {{FocusedRole::ComboBox, std::nullopt, R{5, 6, 70, 24}}, std::array<double, 4>{5, 6, 70, 24}},
      {{FocusedRole::SearchField, std::nullopt, R{5, 6, 0, 24}}, std::nullopt},
      {{FocusedRole::TextField, std::nullopt, std::nullopt}, std::nullopt},
      {{FocusedRole::Other, R{10, 20, 1, 16}, R{0, 0, 200, 30}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto anchor = anchor_for(c.element);
    // Once this holds and the anchor is present, the expected value is present too, so the
    // dereference below is valid.
    ASSERT_EQ(anchor.has_value(), c.anchor.has_value());
    if (!anchor) continue;
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ((std::array<double, 4>{anchor->x, anchor->y, anchor->width, anchor->height}), *c.anchor);
  }
  // The members are doubles, so whole numbers are written with ".0".
  EXPECT_EQ(to_json(OverlayAnchor{1, 2, 3, 4}).dump(), R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})");
}

// Stands in for the real facilities and notes the name of each call, so that a test can compare
// the order afterwards. Every step that can fail succeeds, except the tray when tray_fails is set.
struct ScriptedSetup final : SetupFacilities {
  std::vector<std::string> steps;
  bool tray_fails = false;
  std::expected<void, std::string> register_global_shortcuts() override {
    steps.push_back("shortcuts");
    return {};
  }
  std::expected<void, std::string> register_updater() override {
    steps.push_back("updater");
    return {};
  }
  std::expected<void, std::string> register_process_restart() override {
    steps.push_back("restart");
    return {};
  }
  std::expected<void, std::string> setup_tray() override {
    // Recorded before the failure is returned, so a failing run still lists "tray" as its last
    // step.
    steps.push_back("tray");
    if (tray_fails) return std::unexpected(std::string("no tray"));
    return {};
  }
  void configure_voice_overlay_window() override { steps.push_back("overlay"); }
  void schedule_whisper_server_warmup() override { steps.push_back("warmup"); }
};

TEST(Startup, SetupRunsInOrderAndStopsAtATrayFailure) {
  ScriptedSetup good;
  EXPECT_TRUE(run_setup_hook(good).has_value());
  EXPECT_EQ(good.steps, (std::vector<std::string>{"shortcuts", "updater", "restart", "tray", "overlay", "warmup"}));
  ScriptedSetup bad;
  bad.tray_fails = true;
  // The tray's error must come back unchanged, and the overlay and warmup steps must not run after
  // it.
  EXPECT_EQ(run_setup_hook(bad).error(), "no tray");
  EXPECT_EQ(bad.steps, (std::vector<std::string>{"shortcuts", "updater", "restart", "tray"}));
}

// Without a display the desktop application stops at once with one line of
// its own instead of GTK's warning. No session bus: no running Dorvel (a
// test's, on the test bus) takes the start over.
TEST(Startup, WithoutADisplayTheApplicationSaysSoAndExitsOne) {
  testing::TempDir home;
  struct Case {
    std::string display;
    std::string line;
  };
  const Case cases[] = {
      {"", "Dorvel could not start: no display is set (neither WAYLAND_DISPLAY nor DISPLAY names one)\n"},
      {":65000", "Dorvel could not start: no display could be opened (DISPLAY=:65000)\n"},
  };
  for (const auto& c : cases) {
    auto run = testing::run_dorvel({"--hidden"}, {{"DISPLAY", c.display},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"WAYLAND_SOCKET", ""},
                                                  {"XDG_SESSION_TYPE", "tty"},
                                                  {"XDG_DATA_HOME", home.path().string()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(run.exit_code, 1) << c.display;
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandThread, RunsOneAtATimeInArrivalOrderOffTheCallersThread) {
  std::vector<int> order;
  std::mutex mutex;
  std::atomic<int> running{0}, overlap{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{true};
  {
    // Lives in an inner scope, so it is destroyed before the results are read, while the variables
    // its commands refer to still exist.
    CommandThread commands;
    for (int i = 0; i < 50; ++i) {
      // The index is captured by value because the loop variable changes and ends before most
      // commands run; the rest is shared by reference.
      commands.post([&, i] {
        // fetch_add returns the earlier count, so anything but zero means another command hadn't
        // finished yet.
        if (running.fetch_add(1) != 0) overlap++;
        if (std::this_thread::get_id() == caller) elsewhere = false;
        // Keeps each command busy for a moment, which gives a second one time to show up as an
        // overlap.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        {
          // The test's own thread polls the vector's size meanwhile, so both sides need the lock.
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        running.fetch_sub(1);
      });
    }
    while (true) {
      // Taken afresh on each pass and released at its end; holding it across passes would block
      // the commands that are being waited for.
      std::lock_guard lock(mutex);
      if (order.size() == 50) break;
    }
  }
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_TRUE(elsewhere.load());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandThread, StopDoesNotWaitForAStuckCommand) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto commands = std::make_unique<CommandThread>();
  commands->post([release, started, finished] {
    started->store(true);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished->store(true);
  });
  ASSERT_TRUE(testing::eventually([&] { return started->load(); }, std::chrono::seconds(5)));
  commands->stop(std::chrono::milliseconds(20));
  // Stop returned, and the command is still stuck: it was not waited for.
  EXPECT_FALSE(finished->load());
  commands.reset();  // gone while the command still runs
  EXPECT_FALSE(finished->load());
  release->store(true);
  // The command, left to itself, still ends: nothing it holds was destroyed.
  EXPECT_TRUE(testing::eventually([&] { return finished->load(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace dorvel
