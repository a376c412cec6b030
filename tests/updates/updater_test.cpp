#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "tests/updates/https_test_server.hpp"
#include "tests/updates/update_fixtures.hpp"
#include "updates/updater.hpp"

namespace dorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A per-user installation of 0.2.11 (with an older 0.2.9 left over) and the
// feed, packages and key of a product origin that is the test's own server.
class UpdaterTest : public ::testing::Test {
 protected:
  // The certificate and key members report failure through `error` rather than by failing the
  // test, so both are asserted before anything uses their files. The server is made here and not
  // in the member list because it needs certificates that are known to exist.
  void SetUp() override {
    ASSERT_EQ(certificates.error, "");
    ASSERT_EQ(key.error, "");
    server = std::make_unique<HttpsTestServer>(certificates.server_certificate, certificates.server_key);
    for (const char* version : {"0.2.9", "0.2.11"}) {
      fs::create_directories(root / version / "bin");
      // The script is 31 bytes for 0.2.11: 10 for the first line and 21 for the echo line. The
      // tree listing in the install test relies on that size.
      write_file(root / version / "bin" / "dorvel", fmt::format("#!/bin/sh\necho \"Dorvel {}\"\n", version));
      fs::permissions(root / version / "bin" / "dorvel", fs::perms(0755));
    }
    // The target is relative to `root`, as it is in the link the updater leaves after an install
    // ("0.2.12", without a path).
    fs::create_directory_symlink("0.2.11", root / "current");
  }

  Updater updater(std::chrono::milliseconds check_limit = 12000ms, const TestCertificates* trust = nullptr) {
    UpdaterSettings settings;
    settings.services = {.origin = server->origin(),
                         .update_public_key = key.public_key,
                         .trusted_certificates = (trust ? trust : &certificates)->trusted.string(),
                         .update_check_limit = check_limit};
    settings.installation = classify_installation(root / "0.2.11" / "bin" / "dorvel");
    settings.current_version = "0.2.11";
    settings.progress_interval = 0ms;
    return Updater(settings);
  }

  // Serves `entries` as the package of `version`, signed by `signer`, and
  // offers it in the feed.
  std::string offer(const std::string& version, const std::vector<ArchiveEntry>& entries,
                    const SigningKey* signer = nullptr, Reply package_reply = {}) {
    // The file name depends on the version alone, so a second offer of the same version replaces
    // both the file and the served package.
    fs::path package = work / fmt::format("dorvel-{}.tar.gz", version);
    write_tar_gz(package, entries);
    // Only the body is filled in; status, chunking and cut-off stay as the caller set them. The
    // return value is therefore the whole package even when the reply delivers less of it.
    package_reply.body = read_file(package);
    server->set("/packages/" + package.filename().string(), package_reply);
    // The signature is made from the archive on disk, so the archive has to be written before the
    // feed is put together.
    Json feed = {{"version", version},
                 {"notes", "Faster start."},
                 {"date", "2026-01-01T00:00:00Z"},
                 {"url", server->origin() + "/packages/" + package.filename().string()},
                 {"signature", (signer ? signer : &key)->sign(package)}};
    server->set(kFeedPath, {.content_type = "application/json", .body = feed.dump()});
    return package_reply.body;
  }

  // Ends in the running version, so it must stay equal to the `current_version` that updater()
  // sets.
  static constexpr const char* kFeedPath = "/updates/linux-x86_64/0.2.11";
  TestCertificates certificates;
  SigningKey key;
  TempDir work;
  // Built from `work`, which must be declared earlier because members are initialised in
  // declaration order.
  fs::path root = work / "lib" / "dorvel";
  std::unique_ptr<HttpsTestServer> server;
};

TEST_F(UpdaterTest, ChecksTheFeedAndRefusesWhatIsNotAnUpdate) {
  server->set(kFeedPath, {.status = 204});
  auto none = updater().check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  auto asked = server->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].headers["user-agent"].substr(0, 7), "Dorvel/");

  // Offering the running version is "latest", not a failure.
  server->set(kFeedPath, {.content_type = "application/json",
                          .body = Json{{"version", "0.2.11"}, {"url", "https://127.0.0.1/p.tar.gz"},
                                       {"signature", key.sign(root / "current" / "bin" / "dorvel")}}
                                      .dump()});
  auto same = updater().check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(same->is_null());

  offer("0.2.12", script_bundle("0.2.12"));
  auto found = updater().check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (Json{{"version", "0.2.12"}, {"currentVersion", "0.2.11"}, {"notes", "Faster start."},
                          {"date", "2026-01-01T00:00:00Z"}}));

  struct Case {
    const char* name;
    Reply feed;
    std::string error;
  };
  auto feed_of = [](Json document) { return Reply{.content_type = "application/json", .body = document.dump()}; };
  Json older = {{"version", "0.2.10"}, {"url", "https://127.0.0.1/p.tar.gz"}, {"signature", key.sign(root / "current" / "bin" / "dorvel")}};
  Json plain_http = older;
  plain_http["version"] = "0.3.0";
  plain_http["url"] = "http://127.0.0.1/p.tar.gz";
  const Case cases[] = {
      {"downgrade", feed_of(older), "the feed offers version 0.2.10, which is not newer than the running version 0.2.11"},
      {"plain HTTP package", feed_of(plain_http), "the update feed's answer is not valid: its url \"http://127.0.0.1/p.tar.gz\" is not an HTTPS address"},
      {"not JSON", {.body = "<html>"}, "the update feed's answer is not valid: it is not a JSON object"},
      {"server error", {.status = 500, .body = "oops"}, fmt::format("{}{} answered HTTP 500", server->origin(), kFeedPath)},
      {"never answers", {.hang = true}, "no answer within 700 ms"},
  };
  for (const auto& c : cases) {
    server->set(kFeedPath, c.feed);
    auto checked = updater(700ms).check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().starts_with("Update check failed: ")) << checked.error();
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.name << ": " << checked.error();
  }
}

TEST_F(UpdaterTest, OnlyAPerUserBundleWithAFeedUpdatesItself) {
  struct Case {
    const char* name;
    bool feed;
    fs::path executable;
    std::string error;
  };
  const Case cases[] = {
      {"no feed", false, root / "0.2.11" / "bin" / "dorvel", "Update check failed: this build has no update feed"},
      {"system package", true, "/usr/bin/dorvel",
       "Update check failed: this copy of Dorvel (/usr/bin/dorvel) was installed as a system package; updates come "
       "from the system's package manager"},
      {"build folder", true, "/work/build/dorvel",
       "Update check failed: this copy of Dorvel runs from /work/build/dorvel, not from an installed bundle, so it "
       "cannot update itself"},
  };
  for (const auto& c : cases) {
    // Settings are built by hand because updater() always supplies a feed and the bundle path. In
    // each case one condition fails: the first has a valid bundle but no feed, the other two have
    // a feed but the wrong kind of path.
    UpdaterSettings settings;
    if (c.feed) settings.services = {.origin = server->origin(), .update_public_key = key.public_key};
    settings.installation = classify_installation(c.executable);
    settings.current_version = "0.2.11";
    auto checked = Updater(settings).check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error);
  }
  // The refusal has to come before any network traffic.
  EXPECT_TRUE(server->requests().empty());
}

TEST(UpdateSource, SaysWhereThisCopysUpdatesComeFrom) {
  const ProductServices feed{.origin = "https://dorvel.example", .update_public_key = "key"};
  const ProductServices no_key{.origin = "https://dorvel.example"};
  using K = InstallationKind;
  struct Case {
    ProductServices services;
    InstallationKind kind;
    std::string_view source;
  };
  for (const auto& c : {
           Case{feed, K::Bundle, "feed"},
           Case{feed, K::SystemPackage, "package"},
           Case{feed, K::Other, "unbundled"},
           // Usage events may have an origin where updates have no key to trust.
           Case{no_key, K::SystemPackage, "none"},
           Case{{}, K::Bundle, "none"},
       }) {
    EXPECT_EQ(update_source(c.services, Installation{.kind = c.kind}), c.source) << c.source;
  }
  // A system package is what classify_installation calls one under /usr.
  EXPECT_EQ(update_source(feed, classify_installation("/usr/bin/dorvel")), "package");
}

TEST_F(UpdaterTest, InstallsBesideTheRunningVersionAndSwitchesCurrent) {
  // Sending 64 bytes at a time with pauses makes the download arrive in pieces, which gives the
  // progress events something to report.
  std::string package = offer("0.2.12", script_bundle("0.2.12", "dorvel-0.2.12-x86_64-linux"), nullptr,
                              {.chunk_bytes = 64, .chunk_pause = 2ms});
  Updater under_test = updater();
  ASSERT_TRUE(under_test.check());
  std::vector<Json> events;
  auto installed = under_test.download_and_install([&](const Json& event) { events.push_back(event); });
  ASSERT_TRUE(installed) << installed.error();

  // Three is the least possible: Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Skips the first and last events; with three events only index 1 is visited. The chunk lengths
  // are increments, not running totals, so they must add up to the package size.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, package.size());

  // The link has moved to the new folder, while installed_executable() names the version folder
  // itself and does not go through `current`. The listing below is complete, so it also proves
  // that 0.2.9 is gone, that the archive's top folder was stripped and that no temporary files
  // remain.
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.12");
  EXPECT_EQ(under_test.installed_executable(), root / "0.2.12" / "bin" / "dorvel");
  // The running version stays for a rollback by hand; older ones go.
  EXPECT_EQ(tree_of(root), (std::vector<std::string>{
                               "0.2.11/", "0.2.11/bin/", "0.2.11/bin/dorvel 31", "0.2.12/", "0.2.12/bin/",
                               "0.2.12/bin/dorvel 31", "0.2.12/lib/", "0.2.12/lib/libdorvel-test.so.1 -> libdorvel-test.so.1.0",
                               "0.2.12/lib/libdorvel-test.so.1.0 7", "0.2.12/share/",
                               "0.2.12/share/library -> ../lib/libdorvel-test.so.1", "current -> 0.2.12"}));
  // A successful install uses up the found update, so another one needs a new check first.
  auto again = under_test.download_and_install([](const Json&) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Update install failed: no update was found to install");
}

TEST_F(UpdaterTest, EveryBadPackageLeavesTheInstallationAsItWas) {
  SigningKey stranger;
  ASSERT_EQ(stranger.error, "");
  auto escaping = script_bundle("0.2.12");
  // Seen from a new version's folder beside 0.2.11, this path would overwrite the running
  // version's executable.
  escaping.push_back({.name = "../0.2.11/bin/dorvel", .contents = "#!/bin/sh\necho pwned\n", .mode = 0755});
  struct Case {
    const char* name;
    // A function rather than ready data, because the cases share one feed path and one package
    // path: publishing them all up front would leave only the last in place.
    std::function<void()> serve;
    std::string error;
  };
  const Case cases[] = {
      {"signed by another key", [&] { offer("0.2.12", script_bundle("0.2.12"), &stranger); },
       "Update signature check failed for https://"},
      {"another package's signature",
       [&] {
         offer("0.2.12", script_bundle("0.2.12"));
         // The feed keeps the signature of the first archive while the server now hands out a
         // different one. The key is the right one, so the failure comes from the content and not
         // from the signer.
         write_tar_gz(work / "dorvel-0.2.12.tar.gz", script_bundle("0.2.12", "other"));
         server->set("/packages/dorvel-0.2.12.tar.gz", {.body = read_file(work / "dorvel-0.2.12.tar.gz")});
       },
       "the signature does not match the package"},
      {"truncated", [&] { offer("0.2.12", script_bundle("0.2.12"), nullptr, {.cut_after = 100}); },
       "the transfer ended after 100 of "},
      {"missing", [&] { offer("0.2.12", script_bundle("0.2.12"), nullptr, {.status = 404}); },
       "dorvel-0.2.12.tar.gz: the server answered HTTP 404"},
      {"escaping entry", [&] { offer("0.2.12", escaping); },
       "Update install failed: the package entry \"../0.2.11/bin/dorvel\" leaves its folder"},
      {"an older release signed as the newer", [&] { offer("0.2.12", script_bundle("0.2.10")); },
       "Update install failed: the package's bin/dorvel says it is \"Dorvel 0.2.10\", not version 0.2.12"},
  };
  // Taken once and compared after every case, so leftovers from one case cannot become the
  // baseline of the next.
  auto before = tree_of(root);
  for (const auto& c : cases) {
    c.serve();
    Updater under_test = updater();
    // The check succeeds each time because the feed itself is in order; the fault shows only once
    // the package is fetched, verified or unpacked.
    ASSERT_TRUE(under_test.check()) << c.name;
    auto installed = under_test.download_and_install([](const Json&) {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(tree_of(root), before) << c.name;
    EXPECT_FALSE(under_test.installed_executable()) << c.name;
  }
}

TEST_F(UpdaterTest, AnUpdateWaitingForTheNextStartIsNeverSteppedBackFrom) {
  // 0.2.13 was installed (by an earlier update, or the bundle's installer)
  // while 0.2.11 still runs.
  fs::create_directories(root / "0.2.13" / "bin");
  write_file(root / "0.2.13" / "bin" / "dorvel", "#!/bin/sh\necho \"Dorvel 0.2.13\"\n");
  fs::permissions(root / "0.2.13" / "bin" / "dorvel", fs::perms(0755));
  fs::remove(root / "current");
  fs::create_directory_symlink("0.2.13", root / "current");
  const auto before = tree_of(root);

  struct Case {
    const char* offered;
    std::string error;
  };
  const Case cases[] = {
      {"0.2.12", "Update check failed: the feed offers version 0.2.12, but version 0.2.13 is already installed and "
                 "starts at the next restart"},
      {"0.2.13", "Update check failed: the feed offers version 0.2.13, but version 0.2.13 is already installed and "
                 "starts at the next restart"},
  };
  for (const auto& c : cases) {
    offer(c.offered, script_bundle(c.offered));
    auto checked = updater().check();
    ASSERT_FALSE(checked) << c.offered;
    EXPECT_EQ(checked.error(), c.error);
    EXPECT_EQ(tree_of(root), before) << c.offered;
  }
  // A newer one still installs, and keeps what runs.
  offer("0.2.14", script_bundle("0.2.14"));
  Updater newer = updater();
  ASSERT_TRUE(newer.check());
  ASSERT_TRUE(newer.download_and_install([](const Json&) {}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.14");
  EXPECT_TRUE(fs::exists(root / "0.2.11" / "bin" / "dorvel"));

  // Between a check and its install another process may put a newer version
  // in place; the install, under the installation's lock, looks again.
  fs::remove(root / "current");
  fs::create_directory_symlink("0.2.11", root / "current");
  offer("0.2.12", script_bundle("0.2.12"));
  Updater racing = updater();
  ASSERT_TRUE(racing.check());
  fs::remove(root / "current");
  fs::create_directory_symlink("0.2.14", root / "current");
  const auto racing_before = tree_of(root);
  auto installed = racing.download_and_install([](const Json&) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update install failed: version 0.2.14 is already installed and starts at the next restart; 0.2.12 is older");
  EXPECT_EQ(tree_of(root), racing_before);
  EXPECT_FALSE(racing.installed_executable());
}

TEST_F(UpdaterTest, WhatACrashedUpdateLeftIsRemovedAtStartAndNothingElse) {
  // Ours, by the names the update makes them with.
  write_file(root / ".download-Ab3xY9", std::string(4096, 'p'));
  fs::create_directories(root / ".unpack-0.2.12-q7Lm2Z" / "bin");
  write_file(root / ".unpack-0.2.12-q7Lm2Z" / "bin" / "dorvel", "half unpacked");
  // A link inside an unpacking folder goes, what it points to stays.
  write_file(work / "outside", "not the installation's");
  fs::create_symlink(work / "outside", root / ".unpack-0.2.12-q7Lm2Z" / "link");
  fs::create_symlink("0.2.12", root / ".current-0123456789abcdef");
  const auto ours = std::vector<fs::path>{root / ".download-Ab3xY9", root / ".unpack-0.2.12-q7Lm2Z",
                                          root / ".current-0123456789abcdef"};
  // Not ours, or not of the type we make.
  fs::create_directory(root / ".download-Dir123");
  fs::create_symlink(work / "outside", root / ".download-Lnk123");
  write_file(root / ".download-toolong1", "x");
  write_file(root / ".download-", "x");
  write_file(root / ".unpack-notaversion-abcdef", "x");
  fs::create_directory(root / ".unpack-0.2.12-abc");
  write_file(root / ".current-0123456789ABCDEF", "x");
  // A version folder moved aside may be the only copy of a version: kept.
  fs::create_directory(root / ".replaced-0.2.12-0123456789abcdef");
  write_file(root / "notes.txt", "x");

  // While another update holds the installation, nothing is touched.
  const auto installation = classify_installation(root / "0.2.11" / "bin" / "dorvel");
  const auto everything = tree_of(root);
  {
    auto held = lock_installation(installation);
    ASSERT_TRUE(held) << held.error();
    remove_update_leftovers(installation);
    EXPECT_EQ(tree_of(root), everything);
  }

  remove_update_leftovers(installation);
  for (const auto& path : ours) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  std::vector<std::string> expected;
  for (const auto& line : everything) {
    bool gone = line.starts_with(".download-Ab3xY9") || line.starts_with(".unpack-0.2.12-q7Lm2Z") ||
                line.starts_with(".current-0123456789abcdef");
    if (!gone) expected.push_back(line);
  }
  EXPECT_EQ(tree_of(root), expected);
  EXPECT_EQ(read_file(work / "outside"), "not the installation's");
}

TEST_F(UpdaterTest, RefusesAnUntrustedCertificateAndARedirectToPlainHttp) {
  TestCertificates stranger;
  ASSERT_EQ(stranger.error, "");
  offer("0.2.12", script_bundle("0.2.12"));
  // The server's certificate is not one of this authority's.
  auto untrusted = updater(12000ms, &stranger).check();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("Update check failed: " + server->origin() + kFeedPath + ": SSL certificate problem"))
      << untrusted.error();

  // The feed and the package may move, but only to HTTPS.
  const Reply to_http = {.status = 302, .location = "http://127.0.0.1:9/moved"};
  server->set(kFeedPath, to_http);
  auto feed_moved = updater().check();
  ASSERT_FALSE(feed_moved);
  EXPECT_NE(feed_moved.error().find("Protocol \"http\" not supported or disabled in libcurl"), std::string::npos)
      << feed_moved.error();

  offer("0.2.12", script_bundle("0.2.12"), nullptr, to_http);
  const auto before = tree_of(root);
  Updater moved = updater();
  ASSERT_TRUE(moved.check());
  auto installed = moved.download_and_install([](const Json&) {});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Update download failed: ")) << installed.error();
  EXPECT_NE(installed.error().find("Protocol \"http\" not supported or disabled in libcurl"), std::string::npos)
      << installed.error();
  EXPECT_EQ(tree_of(root), before);
}

}  // namespace
}  // namespace dorvel::testing
