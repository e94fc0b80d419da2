/*
 * Tests the updater end to end: version ordering, how the feed address is built and the feed read,
 * minisign checks, the HTTP check and download against a LoopbackServer, and installing gzip tar
 * archives over a bundle in a temporary folder. The install tests build archives in memory with
 * tar_gz and run install with options aimed at that folder. They check the contents and modes of
 * the result and that the temp folder is left empty. A refused archive must leave a snapshot of
 * the whole folder unchanged. Other tests swap the file operations or the runner to reach the
 * fallback and administrator paths.
 */
#include "updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "archivi_prova.hpp"
#include "server_prova.hpp"

namespace fs = std::filesystem;
using namespace parlix::shell;
using namespace parlix::shell::updater;

namespace {

using namespace parlix::shell::updater::prova;

// Dereferences the parse result unchecked, so only strings known to be valid versions may be
// passed.
Semver version(std::string_view text) {
  return *Semver::parse(text);
}

// ---- version and feed ----------------------------------------------------------------------

TEST(UpdaterVersion, OnlyAStrictlyGreaterVersionCounts) {
  // The table shows the ordering rules. A build suffix such as "+2" ranks above the same version
  // without one. A prerelease of 0.20.0 ranks above 0.19.3 but below 0.20.0 itself.
  struct Case {
    const char* running;
    const char* announced;
    bool newer;
  } cases[] = {
      {"0.19.3", "0.19.3+2", true},       {"0.19.3", "0.20.0-beta.1", true},
      {"0.20.0", "0.20.0-beta.1", false}, {"0.19.3", "0.19.3", false},
      {"0.19.3", "0.19.2", false},        {"0.19.3+2", "0.19.3", false},
  };
  for (const auto& c : cases) {
    Feed feed{.version = version(c.announced), .top = {"https://u.example/a.tar.gz", "sig"}};
    // The outer Result is an error only when choosing fails. The inner optional is empty when
    // there is no newer version, and that is what `newer` is compared with.
    auto chosen = choose_update(feed, version(c.running), {});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->has_value(), c.newer) << c.running << " -> " << c.announced;
  }
}

TEST(UpdaterFeed, AddressFillsEncodedAndLiteralPlaceholders) {
  // Both the percent-encoded `%7B%7Btarget%7D%7D` and the literal placeholders are filled. The '+'
  // of the version is encoded as %2B in the query.
  auto address = feed_address(
      "https://u.example/%7B%7Btarget%7D%7D/{{arch}}-{{bundle_type}}.json?v={{current_version}}",
      version("0.19.3+2"), {});
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "https://u.example/darwin/x86_64-app.json?v=0.19.3%2B2");
  // Filling placeholders into text that is not a URL yields an error, not a string.
  EXPECT_FALSE(feed_address("not a url {{target}}", version("1.0.0"), {}));
}

TEST(UpdaterFeed, ReadingAndChoosingTheEntry) {
  const Semver running = version("0.19.3");
  // The cases show the rules. A leading "v" and the "name" key are both accepted for the version,
  // but giving both is a duplicate. "darwin-x86_64-app" wins over "darwin-x86_64". The top-level
  // url is not used once `platforms` is present and holds no match. 2023-02-29 is refused because
  // 2023 has no such day.
  struct Case {
    const char* json;
    const char* error;  // nullptr: an update whose url is `url`
    const char* url;
  } cases[] = {
      {R"({"version":"v0.20.0","url":"https://u.example/top","signature":"s"})", nullptr,
       "https://u.example/top"},
      {R"({"name":"0.20.0","url":"https://u.example/top","signature":"s"})", nullptr,
       "https://u.example/top"},
      {R"({"version":"0.20.0","pub_date":"2024-02-29T10:00:00.5+01:00",
           "platforms":{"darwin-x86_64":{"url":"https://u.example/two","signature":"s"},
                        "darwin-x86_64-app":{"url":"https://u.example/three","signature":"s"}}})",
       nullptr, "https://u.example/three"},
      {R"({"version":"0.20.0",
           "platforms":{"darwin-x86_64":{"url":"https://u.example/two","signature":"s"}}})",
       nullptr, "https://u.example/two"},
      {R"({"version":"0.20.0","url":"https://u.example/top","signature":"s",
           "platforms":{"linux-x86_64":{"url":"https://u.example/l","signature":"s"}}})",
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found "
       "in the response `platforms` object",
       nullptr},
      {R"({"version":"0.20.0","url":"https://u.example/top"})",
       "the `signature` field was not set on the updater response", nullptr},
      {R"({"version":"0.20.0","signature":"s"})",
       "the `url` field was not set on the updater response", nullptr},
      {R"({"version":"0.20.0","pub_date":"yesterday","url":"https://u.example/t","signature":"s"})",
       "invalid value for `pub_date`: ", nullptr},
      {R"({"version":"0.20.0","pub_date":"2023-02-29T10:00:00Z","url":"https://u.example/t",
           "signature":"s"})",
       "invalid value for `pub_date`: ", nullptr},
      {R"({"version":"0.20.0","name":"0.20.0","url":"https://u.example/t","signature":"s"})",
       "duplicate field `version`", nullptr},
      {R"({"url":"https://u.example/t","signature":"s"})", "missing field `version`", nullptr},
      {R"({"version":"soon","url":"https://u.example/t","signature":"s"})",
       "invalid value for `version`", nullptr},
  };
  for (const auto& c : cases) {
    auto feed = read_feed(nlohmann::json::parse(c.json));
    // Turns a read_feed failure into the same Result type as choose_update, so a single check
    // covers both stages.
    auto result = feed ? choose_update(*feed, running, {})
                       : Result<std::optional<UpdateInfo>>(std::unexpected(feed.error()));
    if (c.error) {
      ASSERT_FALSE(result) << c.json;
      // Only the start of the message is compared, because the pub_date errors go on with parser
      // detail.
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      ASSERT_TRUE(result) << c.json << ": " << result.error();
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->url, c.url);
      EXPECT_EQ((*result)->version, "0.20.0");
    }
  }
}

// ---- signatures --------------------------------------------------------------------------

TEST(UpdaterSignature, MinisignCases) {
  // `other` signs the "other key" case, so the key-mismatch error can be shown against `key`.
  const KeyPair key, other;
  const std::string archive = "the archive bytes";
  const std::string TAMPER =
      "The update was signed for version 0.20.1 but the update endpoint announced version "
      "0.20.0. The endpoint response may have been tampered with to force installing a "
      "different release.";
  // "Ed" signs the archive bytes directly and "ED" signs a prehash of them. When the trusted
  // comment carries a version, it must match the announced "0.20.0", and a leading "v" is
  // accepted. A comment with only a timestamp skips that check.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;  // empty: passes
  } cases[] = {
      {"legacy", key.sign(archive, "Ed", "timestamp:1\tfile:a.tar.gz"), archive, ""},
      {"prehashed", key.sign(archive, "ED", "timestamp:1\tversion:v0.20.0"), archive, ""},
      {"other key", other.sign(archive, "ED", "timestamp:1"), archive,
       "The signature was created with a different key than the one provided"},
      {"tampered archive", key.sign(archive, "ED", "timestamp:1"), archive + "!",
       "The signature verification failed"},
      {"legacy tampered", key.sign(archive, "Ed", "timestamp:1"), "x" + archive,
       "The signature verification failed"},
      {"version mismatch", key.sign(archive, "ED", "timestamp:1\tversion:0.20.1"), archive, TAMPER},
      {"unknown algorithm", key.sign(archive, "Ex", "timestamp:1"), archive,
       "This signature algorithm is not supported by this implementation"},
      {"not minisign", b64("hello\nworld\n"), archive, "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto result = verify_signature(bytes(c.data), c.signature, key.pubkey(), "0.20.0");
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }

  // A changed trusted comment breaks the global signature.
  std::string signature = key.sign(archive, "ED", "timestamp:1\tversion:0.20.0");
  // The buffer is sized to the encoded length, which is always enough because the decoded text is
  // shorter.
  std::string text(signature.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), signature.data(),
                    signature.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length);
  // The version in the trusted comment is rewritten and passed as the announced version, so the
  // version check agrees. Only the global signature over the trusted comment can then catch the
  // change.
  text.replace(text.find("0.20.0"), 6, "0.20.1");
  auto forged = verify_signature(bytes(archive), b64(text), key.pubkey(), "0.20.1");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "The signature verification failed");

  // "%%%" is not base64 at all, while the next case is valid base64 whose content is not minisign
  // text. Both must fail.
  EXPECT_FALSE(verify_signature(bytes(archive), "%%%", key.pubkey(), "0.20.0"));
  EXPECT_FALSE(verify_signature(bytes(archive), b64("\xff\xfe"), key.pubkey(), "0.20.0"));
}

// ---- the updater over HTTP ---------------------------------------------------------------

class UpdaterHttp : public ::testing::Test {
 protected:
  // Each test's updater trusts the fixture's key and runs as 0.19.3, so a feed announcing 0.20.0
  // is newer.
  Config config(const std::string& endpoint) {
    Config c;
    c.endpoint = endpoint;
    c.pubkey = key.pubkey();
    c.current = version("0.19.3");
    return c;
  }
  LoopbackServer server;
  KeyPair key;
};

TEST_F(UpdaterHttp, FeedAnswers) {
  // The endpoint's placeholders fill to "darwin-x86_64", which is why every route below uses that
  // file name.
  auto updater = make_updater(config(server.url("/updates/{{target}}-{{arch}}.json")));

  // A 204 reply means no update. The check succeeds and holds an empty optional.
  server.route("/updates/darwin-x86_64.json", {"204 No Content", ""});
  auto none = updater->check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto request = server.last_request();
  EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: parlix-updater/"), std::string::npos) << request;

  // The client errors, server errors and redirects all give the same message, so a 302 is not
  // followed here.
  for (const char* status : {"404 Not Found", "500 Internal Server Error", "302 Found"}) {
    server.route("/updates/darwin-x86_64.json", {status, "{}"});
    auto failed = updater->check();
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
  }

  server.route("/updates/darwin-x86_64.json", {"200 OK", "not json"});
  EXPECT_FALSE(updater->check());

  server.route("/updates/darwin-x86_64.json",
               {"200 OK", R"({"version":"0.20.0","url":"https://u.example/a","signature":"s"})"});
  auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.20.0");
}

TEST_F(UpdaterHttp, DownloadVerifiesTheArchive) {
  auto updater = make_updater(config(server.url("/feed.json")));
  const std::string archive = "archive bytes";
  server.route("/a.tar.gz", {"200 OK", archive});

  // The trusted comment "version:0.20.0" matches the version in the UpdateInfo, so verification
  // passes and the downloaded bytes come back unchanged.
  auto good = updater->download_and_verify(
      {"0.20.0", server.url("/a.tar.gz"), key.sign(archive, "ED", "version:0.20.0")});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(std::string(good->begin(), good->end()), archive);
  EXPECT_NE(server.last_request().find("Accept: application/octet-stream\r\n"), std::string::npos);

  auto bad = updater->download_and_verify(
      {"0.20.0", server.url("/a.tar.gz"), KeyPair().sign(archive, "ED", "t")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The signature was created with a different key than the one provided");

  // No route exists for this path, so the server answers its default 404. The status text appears
  // in the error.
  auto missing = updater->download_and_verify(
      {"0.20.0", server.url("/missing.tar.gz"), key.sign(archive, "ED", "t")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
}

TEST_F(UpdaterHttp, ArchiveOverTheLimitIsRefused) {
  auto c = config(server.url("/feed.json"));
  // 16 bytes against a 64-byte body: the download is refused by size before the signature "s" is
  // ever looked at.
  c.archive_limits.max_body = 16;
  server.route("/big", {"200 OK", std::string(64, 'x')});
  auto result = make_updater(c)->download_and_verify({"0.20.0", server.url("/big"), "s"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("limit"), std::string::npos) << result.error();
}

// ---- installation --------------------------------------------------------------------------

// Calls `fn` with the path and the lstat of every entry below `top`.
template <class Fn>
void each_below(const fs::path& top, Fn fn) {
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // lstat reports a link itself, not its target. The iterator also does not descend into linked
    // folders by default, so links inside the bundle are listed but not followed.
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    fn(entry.path(), st);
  }
}

// The paths below a folder, each with its kind, mode and size: what "nothing changed" compares.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  each_below(top, [&](const fs::path& path, const struct stat& st) {
    // Keys are paths relative to `top`. Sizes count only for regular files, so folder sizes, which
    // differ between file systems, do not show up as changes. A 3-byte file with mode 0100644
    // gives "33188/3".
    out[path.lexically_relative(top).string()] =
        std::to_string(st.st_mode) + "/" + std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0);
  });
  return out;
}

// Every entry below `top` with a mode bit that an installed bundle may not carry.
std::vector<std::string> forbidden_modes(const fs::path& top) {
  std::vector<std::string> out;
  each_below(top, [&](const fs::path& path, const struct stat& st) {
    // 07022 covers setuid, setgid, sticky, group-write and other-write. Links are skipped because
    // their own mode bits do not apply to their target.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 07022) != 0) out.push_back(path.string());
  });
  return out;
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills the X's in place, so `pattern` then holds the folder it created.
    std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The bundle is root/Parlix with a program holding "old". root/tmp serves as the temp root, so
    // temp_is_empty tells whether install cleaned up after itself.
    bundle = root / "Parlix";
    fs::create_directories(bundle / "bin");
    std::ofstream(bundle / "bin" / "parlix-chat") << "old";
    fs::create_directories(root / "tmp");
  }
  void TearDown() override { fs::remove_all(root); }

  // The executable lies inside the bundle at bin/parlix-chat, the path the installed archive must
  // provide as a runnable file.
  InstallOptions options() {
    return {.bundle = bundle,
            .temp_root = root / "tmp",
            .executable = bundle / "bin" / "parlix-chat",
            .signature = "c2lnbmF0dXJl",
            .version = "0.20.0"};
  }
  bool temp_is_empty() { return fs::is_empty(root / "tmp"); }

  // The archive's single top folder stands for the bundle. The link from bin to ../share/readme
  // stays inside it.
  const std::string good = tar_gz({{.path = "Parlix/", .directory = true},
                                   {.path = "Parlix/bin/parlix-chat", .content = "new"},
                                   {.path = "Parlix/share/readme", .content = "hello"},
                                   {.path = "Parlix/bin/link", .link = "../share/readme"}});
  fs::path root, bundle;
};

TEST_F(UpdaterInstall, ExchangesTheBundle) {
  // Under one top folder, and as `tar -C bundle .` writes it: "./" is the first component.
  const std::string dotted = tar_gz({{.path = "./", .directory = true},
                                     {.path = "./bin/", .directory = true},
                                     {.path = "./bin/parlix-chat", .content = "new"},
                                     {.path = "./share/readme", .content = "hello"},
                                     {.path = "./bin/link", .link = "../share/readme"}});
  for (const auto& archive : {good, dotted}) {
    // Each pass restores "old" first, because the pass before has already replaced the program.
    std::ofstream(bundle / "bin" / "parlix-chat") << "old";
    auto result = install(bytes(archive), options());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
    EXPECT_EQ(read_text(bundle / "bin" / "link"), "hello");
    // The bundle folder ends up 0755 whatever the archive's top folder carried.
    EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
    // An empty temp root shows that the old bundle, moved out by the exchange, was removed.
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(UpdaterInstall, ModesAndLinksThatStayInside) {
  // The modes are reduced rather than refused. 04777 becomes 0755, and setuid, sticky and group or
  // other write bits are all dropped. 0600 and 0555 already carry none of them and stay as they
  // are.
  const std::string archive = tar_gz({
      {.path = "Parlix/bin/parlix-chat", .content = "new", .perm = 04777},
      {.path = "Parlix/share/", .directory = true, .perm = 01777},
      {.path = "Parlix/share/readme", .content = "hello", .perm = 0666},
      {.path = "Parlix/share/private", .content = "p", .perm = 0600},
      {.path = "Parlix/closed/", .directory = true, .perm = 0555},
      {.path = "Parlix/closed/inside", .content = "c"},
      // Through an earlier link and back down: inside.
      {.path = "Parlix/lib", .link = "share"},
      {.path = "Parlix/bin/doc", .link = "../lib/readme"},
      {.path = "Parlix/top", .link = "bin/.."},
      {.path = "Parlix/share/again", .hard = "Parlix/share/readme"},
  });
  auto result = install(bytes(archive), options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(forbidden_modes(bundle), ::testing::IsEmpty());
  EXPECT_EQ(fs::status(bundle / "bin" / "parlix-chat").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(bundle / "share" / "private").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(bundle / "closed").permissions(), fs::perms(0555));
  EXPECT_EQ(read_text(bundle / "bin" / "doc"), "hello");
  EXPECT_EQ(read_text(bundle / "share" / "again"), "hello");
  // The hard link makes readme and again one file with a link count of 2.
  EXPECT_EQ(fs::hard_link_count(bundle / "share" / "readme"), 2u);
  EXPECT_TRUE(temp_is_empty());  // the old bundle, and a closed folder in the new one, go

  // The old bundle, now with a folder its owner may not write to, is removed in turn.
  ASSERT_TRUE(install(bytes(good), options()));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdaterInstall, CraftedArchivesAreRefusedAndChangeNothing) {
  std::vector<Entry> many;
  // The loop runs from 0 through MAX_ENTRIES inclusive, so there is exactly one entry too many.
  for (std::size_t i = 0; i <= MAX_ENTRIES; ++i)
    many.push_back({.path = "Parlix/f" + std::to_string(i), .content = ""});
  // Half as many entries, each in a folder of its own that no entry names.
  std::vector<Entry> folders;
  // MAX_ENTRIES/2+1 files, each bringing a folder of its own, count as more than MAX_ENTRIES. For
  // example, with a limit of 10 there are 6 files and 6 implied folders, 12 in all. Folders that
  // no entry names still count.
  for (std::size_t i = 0; i <= MAX_ENTRIES / 2; ++i)
    folders.push_back({.path = "Parlix/d" + std::to_string(i) + "/f", .content = ""});
  // Each link leads through the next: one more than the kernel follows in a row.
  std::vector<Entry> chain;
  // l0 through l40 make 41 links, and the last points at l41, which no entry creates.
  for (int i = 0; i <= 40; ++i)
    chain.push_back({.path = "Parlix/l" + std::to_string(i), .link = "l" + std::to_string(i + 1)});
  std::string deep = "Parlix";
  // MAX_PATH_DEPTH+1 "/d" components below Parlix, one more than allowed. The expected error shows
  // only the first 64 bytes of the path.
  for (std::size_t i = 0; i <= MAX_PATH_DEPTH; ++i)
    deep += "/d";
  // The name alone is MAX_PATH_BYTES long, so with "Parlix/" in front the path is over the limit.
  const std::string long_name = "Parlix/" + std::string(MAX_PATH_BYTES, 'n');
  const std::string limit = std::to_string(MAX_UNPACKED_BYTES);
  const std::string entries = std::to_string(MAX_ENTRIES);
  const std::string path_bytes = std::to_string(MAX_PATH_BYTES);
  const std::string NO_PROGRAM = "the update holds no executable file at bin/parlix-chat";
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {{{.path = "Parlix/../../escaped", .content = "x"}},
       "archive entry outside the bundle: Parlix/../../escaped"},
      {{{.path = "/tmp/escaped", .content = "x"}},
       "archive entry with an absolute path: /tmp/escaped"},
      {{{.path = "Parlix/bin/out", .link = "../../../escaped"}},
       "archive link pointing outside the bundle: Parlix/bin/out"},
      {{{.path = "Parlix/bin/out", .link = "/etc/passwd"}},
       "archive link pointing outside the bundle: Parlix/bin/out"},
      // Out through a link made earlier, and through one made later.
      {{{.path = "Parlix/d", .link = "."}, {.path = "Parlix/x", .link = "d/.."}},
       "archive link pointing outside the bundle: Parlix/x"},
      {{{.path = "Parlix/x", .link = "d/.."}, {.path = "Parlix/d", .link = "."}},
       "archive link pointing outside the bundle: Parlix/x"},
      {{{.path = "Parlix/a", .link = "b"}, {.path = "Parlix/b", .link = "a"}},
       "archive link pointing outside the bundle: Parlix/a"},
      {chain, "archive link pointing outside the bundle: Parlix/l0"},
      // Written through a link.
      {{{.path = "Parlix/l", .link = "bin"}, {.path = "Parlix/l/file", .content = "x"}},
       "archive entry inside a link or a file: Parlix/l/file"},
      {{{.path = "Parlix/h", .hard = "Parlix/later"}, {.path = "Parlix/later", .content = "x"}},
       "archive hard link to an entry that is not a file inside the bundle: Parlix/h"},
      {{{.path = "Parlix/s", .link = ".."}, {.path = "Parlix/sub/h", .hard = "Parlix/s"}},
       "archive hard link to an entry that is not a file inside the bundle: Parlix/sub/h"},
      {{{.path = "Parlix/sub/s", .link = ".."}, {.path = "Parlix/h", .hard = "Parlix/sub/s"}},
       "archive hard link to an entry that is not a file inside the bundle: Parlix/h"},
      {{{.path = "Parlix/h", .hard = "Parlix/../../etc/passwd"}},
       "archive entry outside the bundle: Parlix/../../etc/passwd"},
      {{{.path = "Parlix/dev/null", .type = AE_IFCHR}},
       "archive entry that is not a file, folder or link: Parlix/dev/null"},
      {{{.path = "Parlix/dev/sda", .type = AE_IFBLK}},
       "archive entry that is not a file, folder or link: Parlix/dev/sda"},
      {{{.path = "Parlix/pipe", .type = AE_IFIFO}},
       "archive entry that is not a file, folder or link: Parlix/pipe"},
      {{{.path = "Parlix/huge", .content = "x", .sparse = std::int64_t{51} << 30}},
       "the archive unpacks to more than " + limit + " bytes"},
      {{{.path = "Parlix/a", .content = "x", .sparse = std::int64_t{600} << 20},
        {.path = "Parlix/b", .content = "x", .sparse = std::int64_t{600} << 20}},
       "the archive unpacks to more than " + limit + " bytes"},
      {many, "the archive holds more than " + entries + " entries"},
      {folders, "the archive holds more than " + entries + " entries"},
      {{{.path = deep + "/f", .content = "x"}},
       "archive entry more than " + std::to_string(MAX_PATH_DEPTH) +
           " folders deep: " + (deep + "/f").substr(0, 64)},
      {{{.path = long_name, .content = "x"}},
       "archive entry with a path longer than " + path_bytes +
           " bytes: " + long_name.substr(0, 64)},
      {{{.path = "Parlix/bin/l", .link = std::string(MAX_PATH_BYTES + 1, 'a')}},
       "archive link with a target longer than " + path_bytes + " bytes: Parlix/bin/l"},
      {{{.path = "Parlix/bin/x", .content = "1"}, {.path = "Parlix/bin/x", .link = "y"}},
       "archive entry given twice: Parlix/bin/x"},
      // Nothing the restart could run: no program, one that may not run, or not a file.
      {{{.path = "Parlix/share/readme", .content = "x"}}, NO_PROGRAM},
      {{{.path = "Parlix/bin/parlix-chat", .content = "x", .perm = 0644}}, NO_PROGRAM},
      {{{.path = "Parlix/bin/parlix-chat/", .directory = true}}, NO_PROGRAM},
      {{{.path = "Parlix/bin/real", .content = "x"},
        {.path = "Parlix/bin/parlix-chat", .link = "real"}},
       NO_PROGRAM},
      // The first component is "." here, so these land one level up, not in bin/.
      {{{.path = "./parlix-chat/bin/parlix-chat", .content = "x"}}, NO_PROGRAM},
  };
  // The snapshot covers the whole root, tmp included, so leftover temporary files count as a
  // change too.
  const auto before = snapshot(root);
  for (const auto& c : cases) {
    auto result = install(bytes(tar_gz(c.entries)), options());
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot(root), before) << c.error;
  }
  // Bytes that are not a gzip tar are refused too, with nothing changed.
  EXPECT_FALSE(install(bytes("not an archive"), options()));
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(UpdaterInstall, FallbackMovesAndRestores) {
  // No exchange on this file system: the bundle is moved aside and the new one into place.
  auto o = options();
  // Returning EINVAL from the atomic exchange makes install fall back to two renames.
  o.ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  auto moved = install(bytes(good), o);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_TRUE(temp_is_empty());

  // The new bundle cannot be moved in: the old one goes back.
  std::ofstream(bundle / "bin" / "parlix-chat") << "old";
  auto real = system_file_ops();
  // Every move into the bundle path fails with EIO except one whose source is still named
  // "Parlix". That lets the old bundle go back while the new one cannot come in.
  o.ops.move = [&](const fs::path& from, const fs::path& to) {
    return to == bundle && from.filename() != "Parlix" ? EIO : real.move(from, to);
  };
  auto restored = install(bytes(good), o);
  ASSERT_FALSE(restored);
  // The error is the system's own text for EIO, and the old program is back in place.
  EXPECT_EQ(restored.error(), std::system_category().message(EIO));
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");
  EXPECT_TRUE(temp_is_empty());

  // Nor can the old one: it is kept where it lies, and the message says where.
  o.ops.move = [&](const fs::path& from, const fs::path& to) {
    // Now every move into the bundle fails, so the old bundle stays in the temp root. The error is
    // LEFT_AT followed by its path.
    return to == bundle ? EIO : real.move(from, to);
  };
  auto lost = install(bytes(good), o);
  ASSERT_FALSE(lost);
  ASSERT_TRUE(lost.error().starts_with(LEFT_AT)) << lost.error();
  fs::path left = lost.error().substr(LEFT_AT.size());
  EXPECT_EQ(read_text(left / "bin" / "parlix-chat"), "old");
}

TEST_F(UpdaterInstall, WithoutPermissionTheRunnerRunsTheStep) {
  // The runner stands in for pkexec: it is given the program, the step's argument and the
  // announced version, with the signature and the archive on its standard input, and answers
  // as pkexec and the step would.
  const fs::path seen = root / "seen", sent = root / "sent";
  auto o = options();
  // EACCES from the exchange is what sends install to the runner, not the fallback.
  o.ops.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  // More than a socket holds: a runner that ends without reading must not end this side too.
  std::string noise(std::size_t{4} << 20, '\0');
  randombytes_buf(noise.data(), noise.size());
  const std::string large = tar_gz({{.path = "Parlix/bin/parlix-chat", .content = "new"},
                                    {.path = "Parlix/share/noise", .content = noise}});
  struct Case {
    std::string script;
    // The cases show the rules. 126 and 127 mean authentication failed. 3 means the old bundle was
    // left at the printed path. 4 shows the step's one line of output. Anything else gives the
    // generic message.
    std::string error;  // empty: success
  } cases[] = {
      {"echo \"$@\" > '" + seen.string() + "'; cat > '" + sent.string() + "'", ""},
      {"exit 126", "Authentication failed or was cancelled"},
      {"exit 127", "Authentication failed or was cancelled"},
      {"echo 'pkexec: no' >&2; exit 1", "Failed to move the new app into place"},
      {"echo /opt/.parlix-update-x/old; exit 3",
       std::string(LEFT_AT) + "/opt/.parlix-update-x/old"},
      // A refusal in the step's own words: one short line of text, or nothing to show.
      {"echo 'archive link pointing outside the bundle: bin/x'; exit 4",
       "archive link pointing outside the bundle: bin/x"},
      {"printf '\\033[1mno\\tpe\\r\\nsecond\\n'; exit 4", "[1mnope"},
      {"for i in $(seq 200); do printf '\xc3\xa9'; done; exit 4",
       [] {
         std::string cut;
         for (int i = 0; i < 150; ++i)
           cut += "\xc3\xa9";
         return cut;
       }()},
      {"printf 'a\\377\\n'; exit 4", "Failed to move the new app into place"},
      {"exit 4", "Failed to move the new app into place"},
  };
  for (const auto& c : cases) {
    // The trailing "runner" fills $0 for sh -c, so "$@" holds only the arguments that install
    // adds.
    o.runner = {"/bin/sh", "-c", c.script, "runner"};
    auto result = install(bytes(large), o);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << c.script;
      EXPECT_EQ(result.error(), c.error);
    }
    // The shell runner never installs anything, so the program still reads "old" after every case,
    // the successful one included.
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");
    EXPECT_TRUE(temp_is_empty()) << c.script;
  }
  // The step is the program itself, told the version; what it verifies comes on its input.
  EXPECT_EQ(read_text(seen), (bundle / "bin" / "parlix-chat").string() + " " +
                                 std::string(ADMINISTRATOR_STEP_ARG) + " 0.20.0\n");
  // install writes the signature and a newline to the runner's input, then the archive bytes.
  EXPECT_TRUE(read_text(sent) == o.signature + "\n" + large);

  // Missing, also where the search meets a file of that name that may not run (which the
  // system reports as missing permission, not as a missing program).
  fs::create_directories(root / "path");
  // A non-executable file of that name early in PATH makes the lookup report missing permission,
  // which must still read as "not installed".
  std::ofstream(root / "path" / "pkexec-not-installed-here") << "not a program";
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", ((root / "path").string() + ":" + path).c_str(), 1);
  o.runner = {"pkexec-not-installed-here"};
  auto missing = install(bytes(good), o);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to move the new app into place: pkexec-not-installed-here is not installed, "
            "and it is needed to replace a bundle that this user may not change");
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
