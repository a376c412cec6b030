#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard_text.hpp"
#include "delivery/keys.hpp"
#include "delivery/paste.hpp"
#include "delivery/unavailable.hpp"
#include "platform/scripted/scripted_clipboard.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "platform/scripted/scripted_windows.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using Journal = std::vector<std::string>;

// The labels built from these two, such as "XTerm (debian-xterm)", appear literally in the
// expected replies and errors below.
const FrontmostApp kTerminal{"XTerm", "debian-xterm", 200};
const FrontmostApp kEditor{"Kate", "org.kde.kate", 300};

// An application whose facilities are all scripted. Each wait is
// journalled by the facility that waits ("wait hidden main", "wait active
// org.kde.kate") and ends at its signal, which the scripted desktop and
// windows give at once unless a test holds it back.
struct Delivery {
  testing::TestApp t;
  std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
  std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
  std::shared_ptr<ScriptedWindowHost> windows = std::make_shared<ScriptedWindowHost>();

  Delivery() {
    t.platform.desktop = desktop;
    t.platform.clipboard = clipboard;
    t.platform.windows = windows;
  }
  std::expected<PasteResponse, std::string> to_app(std::optional<std::string> name, std::optional<std::string> id,
                                                   bool submit = false, std::string text = "dictated text") {
    return paste_text_to_app(*desktop, *clipboard, *windows,
                             PasteRequest{std::move(text), std::move(name), std::move(id), submit});
  }
  std::expected<PasteResponse, std::string> to_front(std::string text, bool submit) {
    return paste_text(*desktop, *clipboard, PasteRequest{.text = std::move(text), .submit_after_paste = submit});
  }
};

TEST(PasteToApp, RunsEveryStepInOrderAndReportsEachFrontApplication) {
  Delivery d;
  d.desktop->set_front(std::optional(kTerminal));
  d.desktop->set_activation(Activation::Raised, kEditor);
  auto response = d.to_app("Kate", "org.kde.kate", true);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(d.desktop->journal(),
            (Journal{"activate org.kde.kate", "wait active org.kde.kate", "key paste Ctrl+V", "key submit Return"}));
  // Watching for the target's request starts right before the chord.
  EXPECT_EQ(d.clipboard->journal(), (Journal{"offer", "expect fetch"}));
  EXPECT_EQ(d.windows->requests(), (Journal{"hide main", "wait hidden main"}));
  EXPECT_EQ(response->waits, (Journal{"main window hidden", "target active", "text taken", "text in place"}));
  EXPECT_EQ(d.clipboard->text(), "dictated text");
  EXPECT_EQ(to_json(*response).dump(),
            R"j({"targetApp":"Kate","targetBundleId":"org.kde.kate","frontmostBefore":"XTerm (debian-xterm)",)j"
            R"j("frontmostAfterActivation":"Kate (org.kde.kate)","frontmostAfterPaste":"Kate (org.kde.kate)",)j"
            R"j("activationMethod":"raise org.kde.kate","pasteMethod":"Scripted Ctrl+V","submitMethod":"Scripted Return",)j"
            R"j("waits":["main window hidden","target active","text taken","text in place"]})j");
}

TEST(PasteToApp, ActivationMethodFollowsTheTargetAndHowBringingItForwardWent) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::expected<Activation, std::string> activation;
    std::string method;
    bool hides;
    std::string focus_wait;  // what the keys wait for
  };
  const Case cases[] = {
      {std::nullopt, "  ", Activation::Raised, "none", false, "wait active (any paste target)"},
      {std::nullopt, std::nullopt, Activation::Raised, "none", false, "wait active (any paste target)"},
      {" Dorvel ", std::nullopt, Activation::Raised, "none (no bundle id for Dorvel)", false, "wait active (any paste target)"},
      {"Quillet", std::nullopt, Activation::Raised, "none (no bundle id for Quillet)", false, "wait active (any paste target)"},
      {"  Kate ", " ", Activation::Raised, "none (no bundle id for Kate)", true, "wait active (any paste target)"},
      {"Kate", " org.kde.kate ", Activation::Launched, "launch org.kde.kate", true, "wait active org.kde.kate"},
      {"Kate", "org.kde.kate", Activation::NotFound, "none (no window or desktop entry for org.kde.kate)", true,
       "wait active (any paste target)"},
      {"Kate", "org.kde.kate", Activation::LaunchFailed, "none (launch org.kde.kate failed)", true,
       "wait active (any paste target)"},
      {std::nullopt, "org.kde.kate", Activation::Raised, "raise org.kde.kate", false, "wait active org.kde.kate"},
      // GNOME and KDE: the focus is wherever the user left it.
      {"Kate", "org.kde.kate", Activation::Unsupported, "none (this desktop cannot bring org.kde.kate forward)", true,
       "wait active (any paste target)"},
  };
  for (const auto& c : cases) {
    Delivery d;
    d.desktop->set_front(std::optional(kTerminal));
    d.desktop->set_activation(c.activation);
    auto response = d.to_app(c.name, c.id);
    ASSERT_TRUE(response) << response.error();
    SCOPED_TRACE(c.method);
    EXPECT_EQ(response->activation_method, c.method);
    EXPECT_EQ(response->target_app, c.name);  // echoed as received, untrimmed
    EXPECT_EQ(response->target_bundle_id, c.id);
    EXPECT_EQ(d.windows->requests(), c.hides ? (Journal{"hide main", "wait hidden main"}) : Journal{});
    // The paste goes ahead whatever the activation gave, once the focus is
    // where the keys must go.
    Journal journal = d.desktop->journal();
    EXPECT_EQ(journal.back(), "key paste Ctrl+V");
    EXPECT_EQ(journal.rbegin()[1], c.focus_wait);
    EXPECT_EQ(response->submit_method, std::nullopt);
  }
}

TEST(PasteToApp, NoMainWindowMeansNoWaitForHidingIt) {
  Delivery d;
  d.windows = std::make_shared<ScriptedWindowHost>(std::set<std::string>{kOverlayWindowLabel});
  d.t.platform.windows = d.windows;
  d.desktop->set_front(std::optional(kEditor));
  auto response = d.to_app("Kate", std::nullopt);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(d.windows->requests(), Journal{});
  EXPECT_EQ(response->waits, (Journal{"paste target in front", "text taken"}));
}

// Each wait ends when its signal comes, also when it comes late, and at its
// bound when it never comes; either way the paste goes on. Which of the two
// happened is in the response. The pastes run on a thread of their own, with
// a generous guard against a wait that never ends.
TEST(PasteToApp, EachWaitEndsAtItsSignalOrAtItsBound) {
  enum class Signal { AtOnce, Late, Never };
  struct Case {
    const char* name;
    Signal unmap;
    Signal focus;
    bool placing_known;  // false: the text comes through a pipe, the keys another way
    Journal waits;
  };
  const Case cases[] = {
      {"every signal at once", Signal::AtOnce, Signal::AtOnce, true,
       {"main window hidden", "target active", "text taken", "text in place"}},
      {"the signals come late", Signal::Late, Signal::Late, true,
       {"main window hidden", "target active", "text taken", "text in place"}},
      {"the window never reported unmapped", Signal::Never, Signal::AtOnce, true,
       {"main window hidden: not seen within 180 ms", "target active", "text taken", "text in place"}},
      {"the focus never reaches the target", Signal::AtOnce, Signal::Never, true,
       {"main window hidden", "target active: not seen within 650 ms", "text taken", "text in place"}},
      {"nothing tells when the text is in place", Signal::AtOnce, Signal::AtOnce, false,
       {"main window hidden", "target active", "text taken", "text in place: not seen within 180 ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery d;
    d.desktop->set_front(std::optional(kTerminal));
    d.windows->hold_unmap(c.unmap != Signal::AtOnce);
    d.desktop->hold_focus(c.focus != Signal::AtOnce);
    d.clipboard->set_placing_known(c.placing_known);
    auto paste = std::async(std::launch::async, [&] { return d.to_app("Kate", "org.kde.kate", true); });
    // A late signal comes while its wait runs.
    auto journalled = [](auto read, const std::string& entry) {
      return testing::eventually([&] {
        Journal journal = read();
        return std::find(journal.begin(), journal.end(), entry) != journal.end();
      });
    };
    if (c.unmap == Signal::Late) {
      ASSERT_TRUE(journalled([&] { return d.windows->requests(); }, "wait hidden main"));
      d.windows->release_unmap();
    }
    if (c.focus == Signal::Late) {
      ASSERT_TRUE(journalled([&] { return d.desktop->journal(); }, "wait active org.kde.kate"));
      d.desktop->set_front(std::optional(kEditor));
    }
    ASSERT_EQ(paste.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a wait did not end";
    auto response = paste.get();
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->waits, c.waits);
    EXPECT_EQ(response->submit_method, "Scripted Return");
  }
}

TEST(PasteToApp, ActivationThatCannotBeAskedFailsAfterTheClipboardWasWritten) {
  Delivery d;
  d.desktop->set_activation(std::unexpected(std::string("gtk-launch could not be started: No such file or directory (os error 2)")));
  auto response = d.to_app("Kate", "org.kde.kate");
  EXPECT_EQ(response.error(),
            "Failed to activate paste target by bundle id: gtk-launch could not be started: No such file or directory "
            "(os error 2)");
  EXPECT_EQ(d.clipboard->text(), "dictated text");
  EXPECT_EQ(d.desktop->journal(), (Journal{"activate org.kde.kate"}));
  EXPECT_EQ(d.windows->requests(), (Journal{"hide main", "wait hidden main"}));

  // Without a desktop session there is nobody to ask.
  Delivery without_session;
  auto refused = paste_text_to_app(*unavailable_desktop(), *without_session.clipboard, *without_session.windows,
                                   PasteRequest{"dictated text", "Kate", "org.kde.kate"});
  EXPECT_EQ(refused.error(),
            "Failed to activate paste target by bundle id: no desktop session is open for this process");
  EXPECT_EQ(without_session.clipboard->text(), "dictated text");
}

TEST(PasteText, PastesIntoWhateverIsInFrontWithItsOwnChord) {
  for (bool submit : {false, true}) {
    Delivery d;
    d.desktop->set_front(std::optional(kTerminal));
    d.desktop->set_paste_chord("Shift+Insert", true);
    auto response = d.to_front("ls -l", submit);
    ASSERT_TRUE(response) << response.error();
    // The clipboard is this process's once the offer is made, and the
    // target has all of the text once it is taken: nothing to wait for
    // between the keys.
    Journal expected = submit ? Journal{"key paste Shift+Insert", "key submit Return"} : Journal{"key paste Shift+Insert"};
    EXPECT_EQ(d.desktop->journal(), expected);
    EXPECT_EQ(response->waits, submit ? (Journal{"text taken", "text in place"}) : Journal{"text taken"});
    EXPECT_EQ(d.windows->requests(), Journal{});
    // A chord that reads PRIMARY finds the text there as well.
    EXPECT_EQ(d.clipboard->journal(), (Journal{"offer", "expect fetch", "offer primary"}));
    EXPECT_EQ(d.clipboard->primary(), "ls -l");
    EXPECT_EQ(to_json(*response).dump(),
              fmt::format(R"j({{"targetApp":null,"targetBundleId":null,"frontmostBefore":"XTerm (debian-xterm)",)j"
                          R"j("frontmostAfterActivation":"XTerm (debian-xterm)","frontmostAfterPaste":"XTerm (debian-xterm)",)j"
                          R"j("activationMethod":"none","pasteMethod":"Scripted Shift+Insert","submitMethod":{},"waits":{}}})j",
                          submit ? R"j("Scripted Return")j" : "null",
                          submit ? R"j(["text taken","text in place"])j" : R"j(["text taken"])j"));
  }
}

TEST(Delivery, FailuresKeepTheirTextAndStopBeforeTheNextStep) {
  struct Case {
    std::string name;
    std::function<void(Delivery&)> arrange;
    std::string text;
    bool submit;
    std::string error;
    std::optional<std::string> clipboard_after;
    Journal keys;
  };
  const Case cases[] = {
      {"blank text", [](Delivery&) {}, " \t\n ", false, "Nothing to copy", "earlier", {}},
      {"clipboard cannot be opened", [](Delivery& d) { d.clipboard->fail_open("no display is open"); }, "hi", false,
       "Failed to open clipboard: no display is open", "earlier", {}},
      {"clipboard cannot be written", [](Delivery& d) { d.clipboard->fail_write("refused"); }, "hi", false,
       "Failed to write clipboard: refused", "earlier", {}},
      {"no synthetic input", [](Delivery& d) { d.desktop->set_synthetic_input_available(false); }, "hi", true,
       kPastePermissionError, "hi", {}},
      // A desktop that asks its user first, before the user has answered.
      {"synthetic input not yet allowed", [](Delivery& d) { d.desktop->set_synthetic_input(SyntheticInput::NotDetermined); },
       "hi", true, kPasteConsentError, "hi", {}},
      // A desktop that lets nobody press keys: the text stays on the
      // clipboard, and the error says so instead of "Pasted".
      {"desktop without synthetic input", [](Delivery& d) { d.desktop->set_synthetic_input(SyntheticInput::ClipboardOnly); },
       "hi", true, kPasteUnsupportedError, "hi", {}},
      {"paste key fails", [](Delivery& d) { d.desktop->fail_key("paste", "Failed to create X11 key-down event for paste"); },
       "hi", true, "Failed to create X11 key-down event for paste", "hi", {"key paste Ctrl+V"}},
      // The chord reached an application that did not paste (a terminal
      // that took it as a control character): never reported as pasted,
      // and no Return into whatever was typed before.
      {"target does not take the text",
       [](Delivery& d) {
         d.desktop->set_front(std::optional<FrontmostApp>{});
         d.clipboard->set_target_takes_text(false);
       },
       "hi", true,
       "Paste was not taken: the application in front did not read the text from the clipboard after Scripted Ctrl+V",
       "hi", {"key paste Ctrl+V"}},
      {"target in front does not take the text",
       [](Delivery& d) {
         d.desktop->set_front(std::optional(kEditor));
         d.clipboard->set_target_takes_text(false);
       },
       "hi", false,
       "Paste was not taken: Kate (org.kde.kate) did not read the text from the clipboard after Scripted Ctrl+V", "hi",
       {"key paste Ctrl+V"}},
      {"submit key fails", [](Delivery& d) { d.desktop->fail_key("submit", "Failed to create X11 key-up event for submit"); },
       "hi", true, "Failed to create X11 key-up event for submit", "hi", {"key paste Ctrl+V", "key submit Return"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool to_app : {false, true}) {
      Delivery d;
      d.clipboard->set_contents("earlier");
      d.desktop->set_front(std::optional(kTerminal));
      c.arrange(d);
      auto response = to_app ? d.to_app("Kate", std::nullopt, c.submit, c.text) : d.to_front(c.text, c.submit);
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), c.error);
      EXPECT_EQ(d.clipboard->text(), c.clipboard_after);
      Journal keys;
      for (const auto& entry : d.desktop->journal()) {
        if (entry.starts_with("key ")) keys.push_back(entry);
      }
      EXPECT_EQ(keys, c.keys);
    }
  }
}

TEST(Keys, SubmitWithoutPermissionNamesItsOwnStep) {
  Delivery d;
  d.desktop->set_synthetic_input_available(false);
  EXPECT_EQ(send_submit_keystroke(*d.desktop).error(), kSubmitPermissionError);
  d.desktop->set_synthetic_input(SyntheticInput::NotDetermined);
  EXPECT_EQ(send_submit_keystroke(*d.desktop).error(), kSubmitConsentError);
  EXPECT_NE(std::string(kPastePermissionError).find("permission"), std::string::npos);
  EXPECT_NE(std::string(kSubmitPermissionError).find("permission"), std::string::npos);
  testing::TestApp without_desktop;
  auto offer = d.clipboard->open().value()->offer_for_paste("x", {});
  EXPECT_EQ(send_paste_keystroke(*without_desktop.platform.desktop, **offer).error(), kPastePermissionError);
  EXPECT_EQ(d.desktop->journal(), Journal{});
}

TEST(DeliveryCommands, ReadTheirArgumentsAndReplyWithTheRecord) {
  Delivery d;
  d.desktop->set_front(std::optional(kTerminal));
  Dispatcher dispatcher = make_dispatcher(d.t.state(), d.t.platform, d.t.transcription);
  auto call = [&](std::string_view name, const Json& args) {
    CommandResult result;
    dispatcher.dispatch(d.t.app, name, args, [&](CommandResult r) { result = std::move(r); });
    return result;
  };
  EXPECT_EQ(call("copy_text", {{"text", "  word  "}}).value(), Json(nullptr));
  EXPECT_EQ(d.clipboard->text(), "  word  ");
  EXPECT_EQ(call("copy_text", {{"text", "   "}}).error(), "Nothing to copy");
  EXPECT_EQ(d.clipboard->text(), "  word  ");
  EXPECT_FALSE(call("copy_text", Json::object()));

  auto pasted = call("paste_text", {{"text", "one"}, {"submitAfterPaste", nullptr}});
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ((*pasted)["submitMethod"], Json(nullptr));
  EXPECT_EQ((*pasted)["activationMethod"], "none");
  ASSERT_TRUE(call("paste_text", {{"text", "kept"}, {"keepClipboard", true}}));
  EXPECT_FALSE(call("paste_text", {{"text", "kept"}, {"keepClipboard", "yes"}}));

  auto to_app = call("paste_text_to_app", {{"text", "two"}, {"targetApp", "Kate"}, {"submitAfterPaste", true}});
  ASSERT_TRUE(to_app) << to_app.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : to_app->items()) keys.push_back(key);
  EXPECT_EQ(keys, (Journal{"targetApp", "targetBundleId", "frontmostBefore", "frontmostAfterActivation",
                           "frontmostAfterPaste", "activationMethod", "pasteMethod", "submitMethod", "waits"}));
  EXPECT_EQ((*to_app)["targetBundleId"], Json(nullptr));
  EXPECT_EQ((*to_app)["activationMethod"], "none (no bundle id for Kate)");
  EXPECT_EQ((*to_app)["submitMethod"], "Scripted Return");
  EXPECT_EQ(d.clipboard->text(), "two");
  ASSERT_TRUE(call("paste_text_to_app", {{"text", "three"}, {"keepClipboard", true}}));
  // The option reaches the clipboard with both commands; without it (or
  // with null) the text simply stays.
  EXPECT_EQ(d.clipboard->journal(), (Journal{"offer", "expect fetch", "offer keep", "expect fetch", "offer",
                                             "expect fetch", "offer keep", "expect fetch"}));
  EXPECT_FALSE(call("paste_text_to_app", {{"text", "x"}, {"targetApp", 3}}));
}

}  // namespace
}  // namespace dorvel
