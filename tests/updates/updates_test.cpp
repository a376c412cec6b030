#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/app_bundle.hpp"
#include "core/product_services.hpp"
#include "tests/updates/update_fixtures.hpp"
#include "updates/bundle_archive.hpp"
#include "updates/installation.hpp"
#include "updates/minisign.hpp"
#include "updates/version.hpp"

namespace dorvel::testing {
namespace {

namespace fs = std::filesystem;

// Number parts compare as numbers, so 0.2.9 comes before 0.2.10 and rc.2 before rc.10, where text
// order would reverse both. A pre-release comes before its release, a numeric identifier before a
// word (rc.1 before rc.a), and a shorter identifier list before a longer one that starts the same
// (rc before rc.1).
TEST(ReleaseVersion, OrdersReleasesAndPreReleases) {
  struct Case {
    const char* older;
    const char* newer;
  };
  for (const Case& c : {Case{"0.2.11", "0.2.12"}, Case{"0.2.9", "0.2.10"}, Case{"0.9.99", "1.0.0"},
                        Case{"1.2", "1.2.1"}, Case{"1.3.0-rc.1", "1.3.0"}, Case{"1.3.0-alpha", "1.3.0-beta"},
                        Case{"1.3.0-rc.2", "1.3.0-rc.10"}, Case{"1.3.0-rc.1", "1.3.0-rc.a"},
                        Case{"1.3.0-rc", "1.3.0-rc.1"}}) {
    auto older = ReleaseVersion::parse(c.older);
    auto newer = ReleaseVersion::parse(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_LT(*older, *newer) << c.older << " < " << c.newer;
    EXPECT_GT(*newer, *older) << c.newer << " > " << c.older;
  }
  // Left-out number parts count as zero.
  EXPECT_EQ(*ReleaseVersion::parse("1.2"), *ReleaseVersion::parse("1.2.0"));
  EXPECT_EQ(ReleaseVersion::parse("0.2.12-rc.1")->text(), "0.2.12-rc.1");
  // Version texts name folders: nothing else gets through.
  for (const char* bad : {"", "1..2", "1.2.", "v1.2", "01.2", "1.2.3.4.5", "1.2-", "1.2-rc..1", "../1", "1.2/3",
                          "1.2-rc/..", "1.2 ", "1.2-rc_1", "9999999999.0"}) {
    // Refused here are empty parts, a leading "v" or zero, five numbers, path characters, spaces
    // and underscores. The last case is about size: 9999999999 is more than an unsigned 32-bit
    // number can hold (4294967295).
    EXPECT_FALSE(ReleaseVersion::parse(bad).has_value()) << bad;
  }
}

// Holds two independent key pairs and one small file to sign. `package` is built from `dir`, so it
// has to be declared after it.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(key.error, "");
    ASSERT_EQ(other.error, "");
    write_file(package, "a Dorvel bundle, more or less\n");
  }
  SigningKey key, other;
  TempDir dir;
  fs::path package = dir / "dorvel.tar.gz";
};

TEST_F(Minisign, AcceptsBothFormsFromTheBuildsKeyAndRefusesWhatDoesNotMatch) {
  auto public_key = parse_minisign_public_key(key.public_key);
  ASSERT_TRUE(public_key) << public_key.error();
  for (bool legacy : {false, true}) {
    auto signature = parse_minisign_signature(key.sign(package, legacy));
    ASSERT_TRUE(signature) << signature.error();
    // The default form signs a BLAKE2b-512 digest of the file and the legacy form signs the file
    // itself, so the flag is the opposite of `legacy`. Both must verify with the same key.
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_TRUE(verify_minisign(package, *signature, *public_key)) << legacy;
  }
  // The key line alone (the second line of the .pub file) is the same key.
  std::string pub_file = *decode_base64(key.public_key);
  // The carried key is the whole two-line .pub file encoded once more, so decoding it gives a
  // comment line and a key line. Everything after the first line break is the key.
  std::string key_line = pub_file.substr(pub_file.find('\n') + 1);
  // Drops the trailing line end: for "ABC\n" the last other character is at index 2, so erasing
  // starts at 3.
  key_line.erase(key_line.find_last_not_of("\r\n") + 1);
  auto from_line = parse_minisign_public_key(key_line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key, public_key->key);

  // Both signatures are made now, while the package still has its original content; the loop below
  // overwrites the file.
  std::string good = key.sign(package);
  std::string by_other = other.sign(package);
  // The trusted comment is the third line; changing it breaks the global signature.
  std::string recommented = good;
  // The leading line break keeps the search from matching inside "untrusted comment: " on the
  // first line. The 18 is that line break plus the 17 characters of "trusted comment: ", so
  // `comment` points at the comment's own text.
  size_t comment = recommented.find("\ntrusted comment: ") + 18;
  recommented.insert(comment, "version 9.9.9 ");
  struct Case {
    const char* name;
    std::string signature;
    std::string file;
    const char* error;
  };
  // Each case breaks one thing. In the last, the file and its signature still match, so only the
  // global signature, which also covers the trusted comment, can give the change away.
  const Case cases[] = {
      {"other key", by_other, read_file(package), "the package was signed with another key ("},
      {"changed file", good, read_file(package) + " ", "the signature does not match the package"},
      {"changed trusted comment", recommented, read_file(package), "the signature's trusted comment was not signed with it"},
  };
  for (const auto& c : cases) {
    write_file(package, c.file);
    // All three signatures are well formed, so parsing accepts them and the refusal has to come
    // from verify_minisign.
    auto signature = parse_minisign_signature(c.signature);
    ASSERT_TRUE(signature) << c.name;
    auto verified = verify_minisign(package, *signature, *public_key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_TRUE(verified.error().starts_with(c.error)) << c.name << ": " << verified.error();
  }
}

TEST(MinisignText, RefusesMalformedSignaturesAndKeys) {
  // These fail by shape alone, before any key or file is involved: too few lines, a signature line
  // that is too short, and one that is not Base64.
  for (const char* text : {"", "untrusted comment: x\nRUQ\ntrusted comment: x\nAAAA\n", "just one line",
                           "untrusted comment: x\n!!!!\ntrusted comment: t\nAAAA\n"}) {
    auto parsed = parse_minisign_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("the signature is not a minisign signature: ")) << parsed.error();
  }
  // The last two are valid Base64 but far too short: 8 characters carry at most 6 bytes, while a
  // minisign public key takes 42.
  for (const char* key : {"", "not base64!", "QUJD", "RWQAAAAA"}) {
    auto parsed = parse_minisign_public_key(key);
    ASSERT_FALSE(parsed) << key;
    EXPECT_TRUE(parsed.error().starts_with("The update public key is not a minisign public key: ")) << parsed.error();
  }
  // Four characters carry three bytes, less one for each "=": "aGk=" gives 2 bytes and "aGVsbG8="
  // gives 5.
  EXPECT_EQ(*decode_base64("aGk="), "hi");
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  // Padding is required and may stand only at the very end, so a missing "=", one in the middle
  // and data after one are all refused.
  for (const char* bad : {"aGk", "a=Gk", "aG=k", "aGk=aGk="}) EXPECT_FALSE(decode_base64(bad)) << bad;
}

class UnpackBundle : public ::testing::Test {
 protected:
  // Unpacks `entries` into dir/into; the rest of dir must stay empty.
  std::expected<void, std::string> unpack(const std::vector<ArchiveEntry>& entries) {
    // One test calls this many times, so what an earlier call left behind is cleared first;
    // otherwise a stray file would be blamed on the wrong case.
    fs::remove_all(into);
    fs::remove(outside);
    fs::create_directory(into);
    write_tar_gz(archive, entries);
    auto result = unpack_bundle(archive, into);
    // The 2 stands for `into` itself and the archive beside it, the only entries `dir` may hold
    // apart from the unpacked ones. EXPECT is used because ASSERT works only in functions that
    // return void.
    EXPECT_EQ(tree_of(dir.path()).size(), tree_of(into).size() + 2) << "something landed outside the bundle's folder";
    EXPECT_FALSE(fs::exists(outside));
    return result;
  }
  // The three paths below are built from this folder, so it must stay declared first.
  TempDir dir;
  fs::path into = dir / "into";
  fs::path archive = dir / "bundle.tar.gz";
  fs::path outside = dir / "outside";
};

TEST_F(UnpackBundle, UnpacksABundleWithItsLinksInsideItsTopFolder) {
  auto entries = script_bundle("0.2.12", "dorvel-0.2.12-x86_64-linux");
  // A hard link names its source by full archive path, top folder included, while a symlink's
  // target is relative to the link's own folder. Unpacking must strip the top folder from the
  // former.
  entries.push_back({.name = "dorvel-0.2.12-x86_64-linux/lib/hard", .type = ArchiveEntry::Hardlink,
                     .link = "dorvel-0.2.12-x86_64-linux/lib/libdorvel-test.so.1.0"});
  ASSERT_TRUE(unpack(entries));
  EXPECT_EQ(tree_of(into), (std::vector<std::string>{"bin/", "bin/dorvel 31", "lib/", "lib/hard 7",
                                                      "lib/libdorvel-test.so.1 -> libdorvel-test.so.1.0",
                                                      "lib/libdorvel-test.so.1.0 7", "share/",
                                                      "share/library -> ../lib/libdorvel-test.so.1"}));
  struct stat info {};
  ASSERT_EQ(::stat((into / "bin" / "dorvel").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions along with the setuid, setgid and
  // sticky bits, so none of those may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0755);
  // Follows two links, share/library to libdorvel-test.so.1 to libdorvel-test.so.1.0, whose 7
  // bytes are "library".
  EXPECT_EQ(read_file(into / "share" / "library"), "library");

  // Without a top folder the archive's root is the bundle.
  ASSERT_TRUE(unpack(script_bundle("0.2.12")));
  EXPECT_TRUE(fs::is_regular_file(into / "bin" / "dorvel"));
}

TEST_F(UnpackBundle, RefusesEveryEntryThatWouldLandOrPointOutside) {
  using E = ArchiveEntry;
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> extra;
    const char* error;
  };
  // "lib/../../outside" goes down one folder and up two. The link through a link is subtler: read
  // as text, "../here/../outside" from lib stays in the bundle, because "here/.." cancels out. But
  // `here` points to the bundle's root, so following it and then going up leads out. That is why a
  // target may not pass through another link.
  const Case cases[] = {
      {"absolute path", {{.name = "/tmp/dorvel-evil", .contents = "x"}}, "is an absolute path"},
      {"dot-dot", {{.name = "../outside", .contents = "x"}}, "\"../outside\" leaves its folder"},
      {"dot-dot deeper", {{.name = "lib/../../outside", .contents = "x"}}, "leaves its folder"},
      {"absolute link", {{.name = "lib/etc", .type = E::Symlink, .link = "/etc"}}, "\"lib/etc\" links outside its folder"},
      {"link up and out", {{.name = "lib/up", .type = E::Symlink, .link = "../../outside"}}, "links outside its folder"},
      {"link through a link",
       {{.name = "here", .type = E::Symlink, .link = "."}, {.name = "lib/out", .type = E::Symlink, .link = "../here/../outside"}},
       "\"lib/out\" links through another link"},
      {"entry inside a link",
       {{.name = "escape", .type = E::Symlink, .link = "lib"}, {.name = "escape/file", .contents = "x"}},
       "\"escape/file\" lies inside a link"},
      {"hard link outside", {{.name = "lib/hard", .type = E::Hardlink, .link = "../outside"}}, "leaves its folder"},
      {"hard link to nothing", {{.name = "lib/hard", .type = E::Hardlink, .link = "lib/none"}}, "is a hard link to no file before it"},
      {"fifo", {{.name = "lib/pipe", .type = E::Fifo}}, "\"lib/pipe\" is not a file, folder or link"},
      {"twice", {{.name = "bin/dorvel", .contents = "#!/bin/sh\n"}}, "\"bin/dorvel\" appears twice"},
  };
  for (const auto& c : cases) {
    auto entries = script_bundle("0.2.12");
    // The extra entries follow a complete, valid bundle, so they are the only reason for refusal.
    // They also come last: an unpacker that wrote as it read would already have left files in
    // `into`, which the emptiness check would catch.
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto result = unpack(entries);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    EXPECT_TRUE(fs::is_empty(into)) << c.name << ": written before the whole package was checked";
  }
  // The executable is present but at the archive's root instead of under bin/.
  auto missing = unpack({{.name = "dorvel", .contents = "#!/bin/sh\n", .mode = 0755}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the package holds no bin/dorvel");
  // Calls unpack_bundle directly, since the fixture's unpack() would replace this text with a real
  // archive.
  write_file(archive, "not an archive");
  auto garbage = unpack_bundle(archive, into);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("the package ")) << garbage.error();
}

TEST(Installation, TellsBundlesSystemPackagesAndBuildFolders) {
  TempDir dir;
  fs::path root = dir / "lib" / "dorvel";
  fs::create_directories(root / "0.2.11" / "bin");
  fs::create_directory_symlink("0.2.11", root / "current");
  // Only the folders and the link exist, not the executable, so the answer comes from the path and
  // the `current` link. The root is the folder that holds the version folders.
  auto bundle = classify_installation(root / "0.2.11" / "bin" / "dorvel");
  EXPECT_EQ(bundle.kind, InstallationKind::Bundle);
  EXPECT_EQ(bundle.root, root);
  EXPECT_EQ(bundle.running_folder, "0.2.11");
  // A packaged bundle's bin/dorvel links to lib/dorvel/dorvel, which is what runs.
  auto packaged = classify_installation(root / "0.2.11" / "lib" / "dorvel" / "dorvel");
  EXPECT_EQ(packaged.kind, InstallationKind::Bundle);
  EXPECT_EQ(packaged.running_folder, "0.2.11");
  // Ends one level short of the packaged executable's path, so it matches neither bundle layout.
  EXPECT_EQ(classify_installation(root / "0.2.11" / "lib" / "dorvel").kind, InstallationKind::Other);
  EXPECT_EQ(classify_installation("/usr/bin/dorvel").kind, InstallationKind::SystemPackage);
  EXPECT_EQ(classify_installation("/usr/lib/dorvel/bin/dorvel").kind, InstallationKind::SystemPackage);
  EXPECT_EQ(classify_installation("/work/dorvel/build/dorvel").kind, InstallationKind::Other);
  // A version folder without the `current` link beside it is not an installation.
  fs::remove(root / "current");
  EXPECT_EQ(classify_installation(root / "0.2.11" / "bin" / "dorvel").kind, InstallationKind::Other);
}

TEST(ProductServices, OriginsPolicyAndTestSettings) {
  for (const char* good : {"https://dorvel.app", "https://127.0.0.1:8443", "https://updates.example-host.test"}) {
    EXPECT_TRUE(is_https_origin(good)) << good;
  }
  for (const char* bad : {"", "http://dorvel.app", "https://", "https://dorvel.app/", "https://dorvel.app:0",
                          "https://dorvel.app:99999", "https://user@dorvel.app", "https://dorvel.app;script-src *",
                          "https://dorvel.app https://evil.test", "https://-dorvel.app"}) {
    EXPECT_FALSE(is_https_origin(bad)) << bad;
  }
  EXPECT_EQ(content_security_policy_for(""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_NE(content_security_policy_for("https://dorvel.app").find("; connect-src 'self' https://dorvel.app; object-src"),
            std::string::npos);

  auto settings = parse_test_services(
      R"({"origin": "https://127.0.0.1:4443", "updatePublicKey": "a2V5", "trustedCertificates": "/t/ca.pem", "updateCheckLimitMs": 800})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->origin, "https://127.0.0.1:4443");
  EXPECT_EQ(settings->update_check_limit, std::chrono::milliseconds(800));
  EXPECT_TRUE(settings->has_update_feed());
  EXPECT_FALSE(parse_test_services(R"({"origin": "http://127.0.0.1:4443"})"));
  EXPECT_FALSE(parse_test_services(R"({"updateCheckLimitMs": 0})"));
  EXPECT_FALSE(parse_test_services("[]"));
  EXPECT_FALSE(parse_test_services("{}")->has_update_feed());
}

// Browsers enforce a policy header and a policy tag together, so a stale tag with only 'self'
// would block connections the header allows. The page's tag is split over several lines and
// follows another meta tag, and only its content value may change.
TEST(ProductServices, ThePagesPolicyTagSaysWhatTheHeaderSays) {
  std::string page =
      "<head><meta charset=\"UTF-8\" />\n<meta\n  http-equiv=\"Content-Security-Policy\"\n  content=\"default-src 'self'\"\n/>"
      "<title>Dorvel</title></head>";
  std::string policy = content_security_policy_for("https://dorvel.app");
  std::string served = with_policy_meta(page, policy);
  EXPECT_EQ(served, "<head><meta charset=\"UTF-8\" />\n<meta\n  http-equiv=\"Content-Security-Policy\"\n  content=\"" +
                        policy + "\"\n/><title>Dorvel</title></head>");
  // A page without a policy tag comes back unchanged; none is added.
  EXPECT_EQ(with_policy_meta("<p>no policy</p>", policy), "<p>no policy</p>");
}

TEST(ProductServices, NoPolicyOfTheBundleLetsThePageReachALoopbackPort) {
  // Any local user may listen on a loopback port; a page that could reach
  // one would hand it what the bridge gives the page.
  for (const char* origin : {"", "https://dorvel.app", "https://updates.example-host.test:8443"}) {
    std::string policy = content_security_policy_for(origin);
    for (const char* loopback : {"127.0.0.1", "localhost", "[::1]", "http:", "ws:"}) {
      EXPECT_EQ(policy.find(loopback), std::string::npos) << origin << " allows " << loopback << ": " << policy;
    }
  }
  // The bundle's own tag, as its source says it, is the header's policy of a
  // build without an origin: the two stay in step.
  std::string page = read_file(fs::path(DORVEL_SOURCE_DIR) / "ui" / "index.html");
  std::string marker = "http-equiv=\"Content-Security-Policy\"";
  size_t content = page.find("content=\"", page.find(marker));
  ASSERT_NE(content, std::string::npos) << "ui/index.html has no policy tag";
  content += 9;
  EXPECT_EQ(page.substr(content, page.find('"', content) - content), content_security_policy_for(""));
}

}  // namespace
}  // namespace dorvel::testing
