#include "updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace parlix::shell;
using namespace parlix::shell::updater;

namespace {

// ---- a plain HTTP server on 127.0.0.1, one connection at a time ----------------------------

struct Reply {
  std::string status = "200 OK";
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void serve() {
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      auto path = request.substr(4, request.find(' ', 4) - 4);
      Reply reply{"404 Not Found", ""};
      {
        std::lock_guard lock(mutex_);
        last_ = request;
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      }
      std::string answer = "HTTP/1.1 " + reply.status +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
      for (std::size_t sent = 0; sent < answer.size();) {
        auto n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  int fd_;
  std::uint16_t port_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::string last_;
};

// ---- minisign key pairs and signatures made here ---------------------------------------------

std::string b64(const void* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
std::string b64(std::string_view text) {
  return b64(text.data(), text.size());
}

struct KeyPair {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // Base64 of the whole public-key file.
  std::string pubkey() const {
    std::string record = "Ed";
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key\n" + b64(record) + "\n");
  }

  // Base64 of the whole signature file; "ED" signs the BLAKE2b-512 hash.
  std::string sign(std::string_view data, std::string_view algorithm,
                   const std::string& trusted) const {
    std::vector<unsigned char> message(data.begin(), data.end());
    if (algorithm == "ED") {
      message.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(message.data(), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
    }
    std::array<unsigned char, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    std::string record(algorithm);
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    std::string global_input(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_input += trusted;
    std::array<unsigned char, crypto_sign_BYTES> global;
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    return b64("untrusted comment: signature from minisign secret key\n" + b64(record) +
               "\ntrusted comment: " + trusted + "\n" + b64(global.data(), global.size()) + "\n");
  }
};

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- archives ----------------------------------------------------------------------------

struct Entry {
  std::string path;
  std::string content;  // for a file
  std::string link;     // symlink target when set
  bool directory = false;
};

std::string tar_gz(const std::vector<Entry>& entries) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Semver version(std::string_view text) {
  return *Semver::parse(text);
}

// ---- version and feed ----------------------------------------------------------------------

TEST(UpdaterVersion, OnlyAStrictlyGreaterVersionCounts) {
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
    auto chosen = choose_update(feed, version(c.running), {});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->has_value(), c.newer) << c.running << " -> " << c.announced;
  }
}

TEST(UpdaterFeed, AddressFillsEncodedAndLiteralPlaceholders) {
  auto address = feed_address(
      "https://u.example/%7B%7Btarget%7D%7D/{{arch}}-{{bundle_type}}.json?v={{current_version}}",
      version("0.19.3+2"), {});
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "https://u.example/darwin/x86_64-app.json?v=0.19.3%2B2");
  EXPECT_FALSE(feed_address("not a url {{target}}", version("1.0.0"), {}));
}

TEST(UpdaterFeed, ReadingAndChoosingTheEntry) {
  const Semver running = version("0.19.3");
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
    auto result = feed ? choose_update(*feed, running, {})
                       : Result<std::optional<UpdateInfo>>(std::unexpected(feed.error()));
    if (c.error) {
      ASSERT_FALSE(result) << c.json;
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
  const KeyPair key, other;
  const std::string archive = "the archive bytes";
  const std::string TAMPER =
      "The update was signed for version 0.20.1 but the update endpoint announced version "
      "0.20.0. The endpoint response may have been tampered with to force installing a "
      "different release.";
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
  std::string text(signature.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), signature.data(),
                    signature.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length);
  text.replace(text.find("0.20.0"), 6, "0.20.1");
  auto forged = verify_signature(bytes(archive), b64(text), key.pubkey(), "0.20.1");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "The signature verification failed");

  EXPECT_FALSE(verify_signature(bytes(archive), "%%%", key.pubkey(), "0.20.0"));
  EXPECT_FALSE(verify_signature(bytes(archive), b64("\xff\xfe"), key.pubkey(), "0.20.0"));
}

// ---- the updater over HTTP ---------------------------------------------------------------

class UpdaterHttp : public ::testing::Test {
 protected:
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
  auto updater = make_updater(config(server.url("/updates/{{target}}-{{arch}}.json")));

  server.route("/updates/darwin-x86_64.json", {"204 No Content", ""});
  auto none = updater->check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto request = server.last_request();
  EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: parlix-updater/"), std::string::npos) << request;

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

  auto good = updater->download_and_verify(
      {"0.20.0", server.url("/a.tar.gz"), key.sign(archive, "ED", "version:0.20.0")});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(std::string(good->begin(), good->end()), archive);
  EXPECT_NE(server.last_request().find("Accept: application/octet-stream\r\n"), std::string::npos);

  auto bad = updater->download_and_verify(
      {"0.20.0", server.url("/a.tar.gz"), KeyPair().sign(archive, "ED", "t")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The signature was created with a different key than the one provided");

  auto missing = updater->download_and_verify(
      {"0.20.0", server.url("/missing.tar.gz"), key.sign(archive, "ED", "t")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
}

TEST_F(UpdaterHttp, ArchiveOverTheLimitIsRefused) {
  auto c = config(server.url("/feed.json"));
  c.archive_limits.max_body = 16;
  server.route("/big", {"200 OK", std::string(64, 'x')});
  auto result = make_updater(c)->download_and_verify({"0.20.0", server.url("/big"), "s"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("limit"), std::string::npos) << result.error();
}

// ---- installation --------------------------------------------------------------------------

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    bundle = root / "Parlix";
    fs::create_directories(bundle / "bin");
    std::ofstream(bundle / "bin" / "parlix-chat") << "old";
    fs::create_directories(root / "tmp");
  }
  void TearDown() override { fs::remove_all(root); }

  InstallOptions options() { return {.bundle = bundle, .temp_root = root / "tmp"}; }
  bool temp_is_empty() { return fs::is_empty(root / "tmp"); }

  const std::string good = tar_gz({{.path = "Parlix/", .directory = true},
                                   {.path = "Parlix/bin/parlix-chat", .content = "new"},
                                   {.path = "Parlix/share/readme", .content = "hello"},
                                   {.path = "Parlix/bin/link", .link = "../share/readme"}});
  fs::path root, bundle;
};

TEST_F(UpdaterInstall, ExchangesTheBundle) {
  auto result = install(bytes(good), options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_EQ(read_text(bundle / "bin" / "link"), "hello");
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdaterInstall, EntriesLeavingTheBundleAreRefused) {
  const std::vector<Entry> cases[] = {
      {{.path = "Parlix/../../escaped", .content = "x"}},
      {{.path = "/tmp/escaped", .content = "x"}},
      {{.path = "Parlix/bin/out", .link = "../../../escaped"}},
      {{.path = "Parlix/bin/out", .link = "/etc/passwd"}},
  };
  for (const auto& entries : cases) {
    auto result = install(bytes(tar_gz(entries)), options());
    EXPECT_FALSE(result) << entries[0].path;
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_TRUE(temp_is_empty());
  }
  EXPECT_FALSE(install(bytes("not an archive"), options()));
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");
}

TEST_F(UpdaterInstall, FallbackMovesAndRestores) {
  // No exchange on this file system: the bundle is moved aside and the new one into place.
  auto o = options();
  o.ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  auto moved = install(bytes(good), o);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_TRUE(temp_is_empty());

  // The new bundle cannot be moved in: the old one goes back.
  std::ofstream(bundle / "bin" / "parlix-chat") << "old";
  auto real = system_file_ops();
  o.ops.move = [&](const fs::path& from, const fs::path& to) {
    return to == bundle && from.filename() != "Parlix" ? EIO : real.move(from, to);
  };
  auto restored = install(bytes(good), o);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), std::system_category().message(EIO));
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");
  EXPECT_TRUE(temp_is_empty());

  // Nor can the old one: it is kept where it lies, and the message says where.
  o.ops.move = [&](const fs::path& from, const fs::path& to) {
    return to == bundle ? EIO : real.move(from, to);
  };
  auto lost = install(bytes(good), o);
  ASSERT_FALSE(lost);
  const std::string prefix =
      "failed to install the update and to restore the previous app, which was left at ";
  ASSERT_TRUE(lost.error().starts_with(prefix)) << lost.error();
  fs::path left = lost.error().substr(prefix.size());
  EXPECT_EQ(read_text(left / "bin" / "parlix-chat"), "old");
}

TEST_F(UpdaterInstall, PrivilegedExchangeThroughTheRunner) {
  const fs::path fresh = root / "tmp" / "fresh", aside = root / "tmp" / "aside";
  fs::create_directories(fresh / "bin");
  std::ofstream(fresh / "bin" / "parlix-chat") << "new";
  fs::create_directories(aside);

  // A runner that refuses, as the authentication dialog does when dismissed.
  auto refused = privileged_exchange({"/bin/sh", "-c", "exit 126"}, bundle, fresh, aside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Authentication failed or was cancelled");
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");

  auto missing = privileged_exchange({"env"}, bundle, root / "tmp" / "absent", aside);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to move the new app into place");
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old");

  auto done = privileged_exchange({"env"}, bundle, fresh, aside);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_EQ(read_text(aside / "Parlix" / "bin" / "parlix-chat"), "old");
}

}  // namespace
