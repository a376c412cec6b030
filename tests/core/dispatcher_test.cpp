#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Turns the callback into a return value. The lambda refers to the local promise, which stays
// alive because get() blocks until the reply is set. A command that never replied would hang the
// test here, and a second reply would make set_value throw.
CommandResult call(const Dispatcher& dispatcher, const AppHandle& app, std::string_view name, const Json& args) {
  std::promise<CommandResult> done;
  auto result = done.get_future();
  dispatcher.dispatch(app, name, args, [&](CommandResult reply) { done.set_value(std::move(reply)); });
  return result.get();
}

// A command that echoes each kind of argument, to exercise the reads.
Dispatcher echo_dispatcher() {
  Dispatcher dispatcher;
  dispatcher.add("echo", CommandMode::Sync, [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                    // Arguments are read one after another and the first bad one ends the command,
                    // so the error names that argument even if later ones are bad too.
                    auto text = args.required_string("text");
                    if (!text) return std::unexpected(text.error());
                    auto target = args.optional_string("targetApp");
                    if (!target) return std::unexpected(target.error());
                    auto gpu = args.required_bool("useGpu");
                    if (!gpu) return std::unexpected(gpu.error());
                    auto submit = args.optional_bool("submitAfterPaste");
                    if (!submit) return std::unexpected(submit.error());
                    // The optional string has two layers: the first star opens the read result,
                    // the second the value, and an empty value is echoed as null. The replies are
                    // compared as text, so the order of these keys matters.
                    return Json{{"text", *text},
                                {"targetApp", *target ? Json(**target) : Json(nullptr)},
                                {"useGpu", *gpu},
                                {"submit", *submit}};
                  });
  return dispatcher;
}

TEST(Dispatcher, ReadsEachArgumentKindAndNamesTheBadOne) {
  testing::TestApp t;
  auto dispatcher = echo_dispatcher();
  struct Case {
    const char* args;
    const char* reply_or_error;
  };
  // Absent and null mean the same for the optional kinds: targetApp becomes null and
  // submitAfterPaste false. A required boolean refuses null, the string "yes" is not converted to
  // a boolean nor 1 to true, and the unknown key "extra" is ignored.
  const Case cases[] = {
      {R"({"text":"a","useGpu":true})", R"({"text":"a","targetApp":null,"useGpu":true,"submit":false})"},
      {R"({"text":"a","targetApp":null,"useGpu":false,"submitAfterPaste":null,"extra":1})",
       R"({"text":"a","targetApp":null,"useGpu":false,"submit":false})"},
      {R"({"text":"a","targetApp":"Kate","useGpu":true,"submitAfterPaste":true})",
       R"({"text":"a","targetApp":"Kate","useGpu":true,"submit":true})"},
      {R"({"useGpu":true})", "Invalid argument `text` for command `echo`: missing required key"},
      {R"({"text":5,"useGpu":true})", "Invalid argument `text` for command `echo`: expected a string"},
      {R"({"text":"a","targetApp":3,"useGpu":true})",
       "Invalid argument `targetApp` for command `echo`: expected a string or null"},
      {R"({"text":"a","useGpu":"yes"})", "Invalid argument `useGpu` for command `echo`: expected a boolean"},
      {R"({"text":"a","useGpu":null})", "Invalid argument `useGpu` for command `echo`: expected a boolean"},
      {R"({"text":"a","useGpu":true,"submitAfterPaste":1})",
       "Invalid argument `submitAfterPaste` for command `echo`: expected a boolean or null"},
  };
  for (const auto& c : cases) {
    auto result = call(dispatcher, t.app, "echo", Json::parse(c.args));
    // Reply and error share one string, so a case that expects an error also fails if the command
    // succeeds: it would then get JSON text.
    std::string got = result ? result->dump() : result.error();
    EXPECT_EQ(got, c.reply_or_error) << c.args;
  }
}

TEST(Dispatcher, UnknownNamesAreCaseSensitiveAndNeverRun) {
  testing::TestApp t;
  auto dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  for (const char* name : {"transcribe_files", "Load_App_State", ""}) {
    auto result = call(dispatcher, t.app, name, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string("Unknown command: ") + name);
  }
  // A name from a page or a command line cannot garble the message.
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"bad\xff\x01\x1b[2J", "Unknown command: bad\xEF\xBF\xBD\\u0001\\u001b[2J"},
      {std::string("load_app_state\0x", 16), "Unknown command: load_app_state\\u0000x"},
      {std::string(10000, 'n'), "Unknown command: " + std::string(80, 'n') + "..."},
  };
  for (const auto& c : cases) {
    auto result = call(dispatcher, t.app, c.name, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Dispatcher, WorkerCommandsReplyFromAnotherThreadAndReportAbnormalEnds) {
  testing::TestApp t;
  Dispatcher dispatcher;
  std::promise<void> release;
  // A shared future can be copied, so the handler that captures it can be copied as well, which a
  // plain future would prevent.
  auto released = release.get_future().share();
  dispatcher.add("slow", CommandMode::Worker,
                  [released](const AppHandle&, const CommandArgs&) -> CommandResult {
                    released.wait();
                    return Json{{"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}};
                  });
  // The last argument is a prefix for abnormal ends: it is put before the exception's what(),
  // giving "Model install task failed: " plus "disk on fire".
  dispatcher.add("download_model", CommandMode::Worker,
                  [](const AppHandle&, const CommandArgs&) -> CommandResult { throw std::runtime_error("disk on fire"); },
                  "Model install task failed: ");

  std::promise<CommandResult> done;
  auto reply = done.get_future();
  // dispatch returns before the body has finished: the body waits for us.
  dispatcher.dispatch(t.app, "slow", Json::object(), [&](CommandResult r) { done.set_value(std::move(r)); });
  // If the body ran on this thread, dispatch would never return, since the release comes further
  // down. The timeout shows that no reply was sent early either.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  auto result = reply.get();
  ASSERT_TRUE(result);
  // Thread ids have no JSON form, so the handler sends a hash; a different hash means another
  // thread ran it.
  EXPECT_NE((*result)["thread"].get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));

  auto failed = call(dispatcher, t.app, "download_model", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Model install task failed: disk on fire");
}

TEST(Dispatcher, CancelModelDownloadOnlyRaisesTheFlag) {
  testing::TestApp t;
  auto dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  ASSERT_FALSE(t.state().model_download_cancelled.load());
  auto result = call(dispatcher, t.app, "cancel_model_download", Json::object());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(t.state().model_download_cancelled.load());
}

}  // namespace
}  // namespace dorvel
