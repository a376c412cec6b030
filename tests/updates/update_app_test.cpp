// The real application, installed as a per-user bundle, updating itself from
// the test's own HTTPS server through its updates panel, and the usage events
// it sends there meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"
#include "tests/shell/desktop_session.hpp"
#include "tests/updates/https_test_server.hpp"
#include "tests/updates/update_fixtures.hpp"

namespace dorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCurrent = DORVEL_CURRENT_VERSION;
constexpr const char* kNext = DORVEL_NEXT_VERSION;
constexpr const char* kFailed = "Could not check or install the update.";

class UpdateInTheApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      // FAIL and GTEST_SKIP both return from SetUp, so nothing below runs without a display.
      if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
      GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
    }
    // The fixtures report a failed openssl or minisign run only through these strings, so they are
    // checked before their files are used.
    ASSERT_EQ(certificates.error, "");
    ASSERT_EQ(key.error, "");
    server = std::make_unique<HttpsTestServer>(certificates.server_certificate, certificates.server_key);
    // Installed the way the bundle's installer lays it out: bin/dorvel links
    // to the application in lib/dorvel/, beside its sidecars.
    fs::create_directories(root / kCurrent / "bin");
    fs::create_directories(root / kCurrent / "lib" / "dorvel");
    fs::copy_file(DORVEL_BINARY, root / kCurrent / "lib" / "dorvel" / "dorvel");
    fs::create_symlink("../lib/dorvel/dorvel", root / kCurrent / "bin" / "dorvel");
    // The link's target is the bare version name, relative to root. An installed update shows as
    // this link naming another version, which the end of the long test checks.
    fs::create_directory_symlink(kCurrent, root / "current");
    // The 2000 ms limit is what the feed that never answers runs into, and the message expected
    // there quotes the number.
    Json services = {{"origin", server->origin()},
                     {"updatePublicKey", key.public_key},
                     {"trustedCertificates", certificates.trusted.string()},
                     {"updateCheckLimitMs", 2000}};
    write_file(work / "services.json", services.dump());
  }

  // An ASSERT here returns only from start(), so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void start(bool analytics_disabled = false) {
    DriverOptions options;
    options.binary = (root / "current" / "bin" / "dorvel").string();
    options.env = {{"DORVEL_TEST_SERVICES", (work / "services.json").string()}};
    // The callback holds references to locals of start(), so it must not be run after start() has
    // returned.
    options.prepare = [&](const fs::path& data_home) {
      fs::create_directories(data_home / "app.dorvel.Dorvel");
      write_file(data_home / "app.dorvel.Dorvel" / "internal-config.json",
                 Json{{"analyticsDisabled", analytics_disabled}}.dump());
    };
    auto started = DriverSession::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    app = std::move(*started);
    auto opened = app->run("document.querySelectorAll('.nav-item')[1].click(); return true;");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The page's start-up has asked for its configuration once the version
    // shows; commands are answered in the order they were asked, so one more
    // answer means the page has its configuration (until then, analytics
    // count as enabled).
    auto ready = app->run(fmt::format(R"JS(
      const aside = () => document.querySelector('[data-testid=update-status]')?.closest('section')?.querySelector('.panel-aside');
      for (let i = 0; i < 400 && !aside()?.textContent.endsWith('{}'); i++) await new Promise((r) => setTimeout(r, 25));
      await window.dorvelNative.invoke('load_internal_config');
      return aside()?.textContent ?? null;
    )JS", kCurrent));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    // The script gives up quietly after 400 rounds of 25 ms, about 10 seconds, and returns
    // whatever the panel shows, so the version is tested again here.
    ASSERT_TRUE(ready->is_string() && ready->get<std::string>().ends_with(kCurrent)) << ready->dump();
  }

  // Presses Check and waits for the panel to settle: {status, error, progress}.
  Json check() {
    auto panel = app->run(R"JS(
      const button = document.querySelector('[data-testid=update-check]');
      button.click();
      const text = (selector) => document.querySelector(selector)?.textContent ?? null;
      for (let i = 0; i < 200 && !(button.disabled === false && i > 0); i++) await new Promise((r) => setTimeout(r, 50));
      // A failure is one box: its title in the interface language, the updater's own words as its details.
      return {status: text('[data-testid=update-status]'), title: text('[data-testid=update-error] .error-title'),
              error: text('[data-testid=update-error] .error-detail-text'), progress: text('[data-testid=update-progress]')};
    )JS");
    EXPECT_TRUE(panel.has_value()) << panel.error();
    return panel.value_or(Json());
  }

  // The kernel's link names the file really being executed, with `current` and bin/dorvel already
  // resolved, so the path shows which version folder the process came from.
  std::string running_executable() { return fs::read_symlink(fmt::format("/proc/{}/exe", app->app_pid())).string(); }

  std::vector<Json> events() {
    std::vector<Json> bodies;
    for (const auto& request : server->requests()) {
      // The method test leaves out the OPTIONS pre-flight to the same path, which would otherwise
      // be parsed as an event.
      if (request.method == "POST" && request.path == "/api/telemetry") bodies.push_back(Json::parse(request.body));
    }
    return bodies;
  }
  size_t count(const std::string& name) {
    auto all = events();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Json& e) { return e["eventName"] == name; }));
  }
  std::optional<Json> last_event(const std::string& name) {
    auto all = events();
    // Searched from the end, because the same event name can occur once per failed check and the
    // newest is wanted.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)["eventName"] == name) return *it;
    }
    return std::nullopt;
  }

  // Offers `version` with the package `entries`, signed by `signer` (the
  // build's key by default) unless `signature` is given.
  void offer(const std::string& version, const std::vector<ArchiveEntry>& entries, Reply package = {},
             const SigningKey* signer = nullptr, std::optional<std::string> signature = std::nullopt) {
    // A long address, so that a failure naming it is longer than what the
    // usage event carries.
    std::string path = fmt::format("/releases/{}/{}/dorvel-{}-x86_64-linux.tar.gz", version, std::string(120, 'p'), version);
    // Every offer reuses this file, so only the latest package is on disk; the reply carries its
    // own copy of the bytes.
    fs::path file = work / "package.tar.gz";
    write_tar_gz(file, entries);
    package.body = read_file(file);
    // The package goes up before the feed, so the feed never names an address without a reply.
    server->set(path, package);
    Json feed = {{"version", version},
                 {"notes", ""},
                 {"date", "2026-01-01T00:00:00Z"},
                 {"url", server->origin() + path},
                 {"signature", signature.value_or((signer ? signer : &key)->sign(file))}};
    server->set(feed_path(), {.content_type = "application/json", .body = feed.dump()});
  }
  static std::string feed_path() { return fmt::format("/updates/linux-x86_64/{}", kCurrent); }

  TestCertificates certificates;
  SigningKey key;
  TempDir work;
  // Built from work, so it must be declared after it.
  fs::path root = work / "home" / ".local" / "lib" / "dorvel";
  std::unique_ptr<HttpsTestServer> server;
  // Declared after server, so it is destroyed first and the session ends while the server is still
  // up.
  std::unique_ptr<DriverSession> app;
};

TEST_F(UpdateInTheApplication, RefusesBadUpdatesThenInstallsTheNextVersionAndRelaunchesIntoIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(server->wait_for([](const SeenRequest& r) { return r.method == "POST" && r.path == "/api/telemetry"; }, 20s))
      << "no app_open arrived";
  auto open = events().front();
  EXPECT_EQ(open["eventName"], "app_open");
  EXPECT_EQ(open["product"], "dorvel");
  EXPECT_EQ(open["platform"], "linux");
  EXPECT_EQ(open["version"], kCurrent);
  EXPECT_FALSE(open["installId"].get<std::string>().empty());
  EXPECT_EQ(open["details"], (Json{{"preset", "quality"}, {"dictationMode", "clean"}, {"language", "en"}, {"modelMode", "quality"}}))
      << open.dump();
  // The page's own origin asked first, as a cross-origin JSON post does.
  auto requests = server->requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const SeenRequest& r) {
    return r.method == "OPTIONS" && r.path == "/api/telemetry";
  }));

  server->set(feed_path(), {.status = 204});
  Json latest = check();
  EXPECT_EQ(latest["status"], "You are on the latest version.");
  EXPECT_TRUE(latest["error"].is_null());
  EXPECT_TRUE(latest["progress"].is_null());

  SigningKey stranger;
  ASSERT_EQ(stranger.error, "");
  auto next_script = script_bundle(kNext);
  auto trojan = script_bundle(kNext);
  trojan.push_back({.name = fmt::format("../{}/lib/dorvel/dorvel", kCurrent), .contents = "#!/bin/sh\nexit 0\n", .mode = 0755});
  write_tar_gz(work / "other.tar.gz", script_bundle(kNext, "other"));
  std::string signature_of_other = key.sign(work / "other.tar.gz");
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;
    bool found;  // the check found an update before failing
    const char* reason;  // all that update_failed says of it
  };
  const Case cases[] = {
      {"another package's signature", [&] { offer(kNext, next_script, {}, nullptr, signature_of_other); },
       "the signature does not match the package", true, "signature"},
      {"signed by another key", [&] { offer(kNext, next_script, {}, &stranger); }, "signed with another key", true,
       "signature"},
      {"truncated download", [&] { offer(kNext, next_script, {.cut_after = 120}); }, "the transfer ended after 120 of",
       true, "download"},
      {"entry escaping its folder", [&] { offer(kNext, trojan); }, "leaves its folder", true, "install"},
      {"downgrade", [&] { offer("0.0.1", script_bundle("0.0.1")); },
       fmt::format("the feed offers version 0.0.1, which is not newer than the running version {}", kCurrent), false,
       "check"},
      {"feed that never answers", [&] { server->set(feed_path(), {.hang = true}); }, "no answer within 2000 ms", false,
       "check"},
  };
  auto installed_before = tree_of(root);
  std::string executable_before = running_executable();
  EXPECT_EQ(executable_before, (root / kCurrent / "lib" / "dorvel" / "dorvel").string());
  for (const auto& c : cases) {
    c.serve();
    size_t failures = count("update_failed");
    Json panel = check();
    // One failure, one message: no status line beside the box that says it.
    EXPECT_TRUE(panel["status"].is_null()) << c.name << ": " << panel.dump();
    EXPECT_EQ(panel["title"], kFailed) << c.name;
    std::string error = panel["error"].is_string() ? panel["error"].get<std::string>() : "";
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(tree_of(root), installed_before) << c.name;
    EXPECT_EQ(running_executable(), executable_before) << c.name;
    // The usage event says which step failed, never what the panel shows
    // (addresses, paths), and the version only when one was found.
    ASSERT_TRUE(wait_until([&] { return count("update_failed") > failures; }, 5s)) << c.name;
    auto failed = last_event("update_failed").value();
    Json expected = {{"reason", c.reason}};
    if (c.found) expected["version"] = kNext;
    EXPECT_EQ(failed["details"], expected) << c.name << ": " << failed.dump();
  }
  if (const char* folder = std::getenv("DORVEL_SCREENSHOT_DIR")) {
    app->run("document.querySelector('[data-testid=update-error]').scrollIntoView(); return true;");
    app->screenshot(fs::path(folder) / "update-failed-in-the-application.png");
  }

  // The real next build, paced so the panel's progress can be seen.
  std::string next = read_file(DORVEL_NEXT_BINARY);
  std::string top = fmt::format("dorvel-{}-x86_64-linux", kNext);
  offer(kNext,
        {{.name = top + "/", .type = ArchiveEntry::Directory, .mode = 0755},
         {.name = top + "/bin/", .type = ArchiveEntry::Directory, .mode = 0755},
         {.name = top + "/bin/dorvel", .type = ArchiveEntry::Symlink, .link = "../lib/dorvel/dorvel"},
         {.name = top + "/lib/", .type = ArchiveEntry::Directory, .mode = 0755},
         {.name = top + "/lib/dorvel/", .type = ArchiveEntry::Directory, .mode = 0755},
         {.name = top + "/lib/dorvel/dorvel", .contents = next, .mode = 0755}},
        {.chunk_bytes = 1 << 20, .chunk_pause = 60ms});
  std::set<std::string> seen;
  ASSERT_TRUE(app->run("document.querySelector('[data-testid=update-check]').click(); return true;"));
  wait_until(
      [&] {
        auto panel = app->run(
            "const p = document.querySelector('[data-testid=update-progress]');"
            "return (document.querySelector('[data-testid=update-status]')?.textContent ?? '') + ' | ' + (p ? p.textContent : '');");
        if (!panel || !panel->is_string()) return true;  // the page went away with the relaunch
        seen.insert(panel->get<std::string>());
        return false;
      },
      60s);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) {
    // The words name the version; no second copy of it in brackets.
    return s.starts_with(fmt::format("Version {} is available. Downloading... | ", kNext)) &&
           s.find(" MB of ") != std::string::npos;
  })) << "no download progress was shown";

  // The relaunched application is the new version, and says so.
  ASSERT_TRUE(server->wait_for(
      [](const SeenRequest& r) {
        return r.path == "/api/telemetry" && r.body.find("\"app_open\"") != std::string::npos &&
               r.body.find(fmt::format("\"version\":\"{}\"", kNext)) != std::string::npos;
      },
      90s))
      << "the relaunched application did not report version " << kNext;
  EXPECT_EQ(running_executable(), (root / kNext / "lib" / "dorvel" / "dorvel").string());
  EXPECT_EQ(fs::read_symlink(root / "current"), kNext);
  EXPECT_TRUE(fs::exists(root / kCurrent / "bin" / "dorvel")) << "the previous version is kept for a rollback";
  EXPECT_EQ(last_event("update_checked").value()["details"], (Json{{"language", "en"}}));
  EXPECT_EQ(last_event("update_available").value()["details"], (Json{{"version", kNext}}));
  EXPECT_EQ(last_event("update_installed").value()["details"], (Json{{"version", kNext}}));
  EXPECT_EQ(last_event("update_installed").value()["version"], kCurrent);
}

TEST_F(UpdateInTheApplication, SendsNothingWhenAnalyticsAreDisabled) {
  ASSERT_NO_FATAL_FAILURE(start(/*analytics_disabled=*/true));
  server->set(feed_path(), {.status = 204});
  EXPECT_EQ(check()["status"], "You are on the latest version.");
  // The feed was reached, so the server was there for the events too.
  ASSERT_TRUE(server->wait_for([](const SeenRequest& r) { return r.path == feed_path(); }, 5s));
  // An absence can't be waited for, so late events get a second to arrive.
  std::this_thread::sleep_for(1s);
  for (const auto& request : server->requests()) {
    // Any method counts, so even a pre-flight for an event would fail the test.
    EXPECT_EQ(request.path, feed_path()) << request.method << " " << request.path << " " << request.body;
  }
}

}  // namespace
}  // namespace dorvel::testing
