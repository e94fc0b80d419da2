// The administrator step as root: what it installs from a signed archive, what it refuses, the
// work folders it clears and the limits it lifts. Runs only as root (as in CI).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "archivi_prova.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace parlix::shell;
using namespace parlix::shell::updater;
using namespace parlix::shell::updater::prova;

namespace {

constexpr uid_t OWNER = 4321, GROUP = 4322;  // who owns the installed bundle

void write(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

void chown_all(const fs::path& top, uid_t uid, gid_t gid) {
  ::lchown(top.c_str(), uid, gid);
  for (const auto& entry : fs::recursive_directory_iterator(top))
    ::lchown(entry.path().c_str(), uid, gid);
}

struct Seen {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t inode;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> owners_and_modes(const fs::path& top) {
  std::map<std::string, Seen> out;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    out[entry.path().lexically_relative(top).string()] = {st.st_uid, st.st_gid, st.st_mode,
                                                          st.st_ino};
  }
  return out;
}

class AdministratorStep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the administrator step runs as root";
    std::string pattern = (fs::temp_directory_path() / "updater-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    parent = root / "opt";
    bundle = parent / "parlix-chat";
    fs::create_directories(bundle / "bin");
    write(bundle / "bin" / "parlix-chat", "old", 0755);
    chown_all(bundle, OWNER, GROUP);
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }

  // The new bundle, with modes an installed bundle may not keep.
  static std::string archive(const std::string& program = "new") {
    return tar_gz({{.path = "parlix-chat/", .directory = true},
                   {.path = "parlix-chat/bin/", .directory = true, .perm = 0777},
                   {.path = "parlix-chat/bin/parlix-chat", .content = program, .perm = 04777},
                   {.path = "parlix-chat/share/", .directory = true, .perm = 01777},
                   {.path = "parlix-chat/share/readme", .content = "hello", .perm = 0666},
                   {.path = "parlix-chat/bin/doc", .link = "../share/readme"}});
  }

  Result<void> step(const std::string& data, const std::string& signature,
                    const std::string& version = "0.20.0") {
    std::optional<fs::path> left_at;
    auto done = administrator_step({.bundle = bundle,
                                    .program = "parlix-chat",
                                    .archive = bytes(data),
                                    .signature = signature,
                                    .version = version,
                                    .pubkey = key.pubkey(),
                                    .current = *Semver::parse("0.19.3")},
                                   left_at);
    EXPECT_FALSE(left_at);
    return done;
  }
  Result<void> signed_step(const std::string& data, const std::string& version = "0.20.0") {
    return step(data, key.sign(data, "ED", "timestamp:1\tversion:" + version), version);
  }
  std::set<std::string> beside() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent))
      names.insert(entry.path().filename().string());
    return names;
  }

  KeyPair key;
  fs::path root, parent, bundle;
};

TEST_F(AdministratorStep, InstallsTheSignedTreeOwnedAsTheOldBundle) {
  auto done = signed_step(archive());
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_EQ(read_text(bundle / "bin" / "doc"), "hello");
  struct stat top;
  ::stat(bundle.c_str(), &top);
  EXPECT_EQ(top.st_uid, OWNER);
  EXPECT_EQ(top.st_gid, GROUP);
  EXPECT_EQ(top.st_mode & 07777, 0755u);
  auto seen = owners_and_modes(bundle);
  for (const auto& [path, entry] : seen) {
    EXPECT_EQ(entry.uid, OWNER) << path;
    EXPECT_EQ(entry.gid, GROUP) << path;
    if (!S_ISLNK(entry.mode)) {
      EXPECT_EQ(entry.mode & 07022, 0u) << path;
    }
  }
  EXPECT_EQ(seen["bin/parlix-chat"].mode & 07777, 0755u);
  EXPECT_EQ(seen["share/readme"].mode & 07777, 0644u);
  EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat"));  // the old bundle is gone
}

TEST_F(AdministratorStep, RefusesWhatTheSignatureDoesNotCover) {
  const std::string good = archive();
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  const std::string without_program =
      tar_gz({{.path = "parlix-chat/share/readme", .content = "hello"}});
  struct Case {
    const char* name;
    std::string data, signature, version, error;
  } cases[] = {
      {"tampered archive", tampered, key.sign(good, "ED", "version:0.20.0"), "0.20.0",
       "The signature verification failed"},
      {"legacy signature, tampered", tampered, key.sign(good, "Ed", "version:0.20.0"), "0.20.0",
       "The signature verification failed"},
      {"another key", good, KeyPair().sign(good, "ED", "version:0.20.0"), "0.20.0",
       "The signature was created with a different key than the one provided"},
      {"no signature", good, "", "0.20.0", "Invalid encoding in minisign data"},
      {"signed for another version", good, key.sign(good, "ED", "version:0.20.1"), "0.20.0",
       "The update was signed for version 0.20.1 but the update endpoint announced version "
       "0.20.0. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"older version", good, key.sign(good, "ED", "version:0.19.0"), "0.19.0",
       "the update's version 0.19.0 is not newer than the installed 0.19.3"},
      {"same version", good, key.sign(good, "ED", "version:0.19.3"), "v0.19.3",
       "the update's version v0.19.3 is not newer than the installed 0.19.3"},
      {"no program", without_program, key.sign(without_program, "ED", "version:0.20.0"), "0.20.0",
       "the update holds no executable file at bin/parlix-chat"},
  };
  const auto before = owners_and_modes(bundle);
  for (const auto& c : cases) {
    auto done = step(c.data, c.signature, c.version);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old") << c.name;
    EXPECT_EQ(owners_and_modes(bundle), before) << c.name;
    EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat")) << c.name;
  }
}

TEST_F(AdministratorStep, ClearsOnlyTheWorkFoldersOfEndedSteps) {
  // An interrupted step's folder, with a folder inside that its mode closes; one a running step
  // holds; and look-alikes that are not the step's.
  auto folder = [&](const std::string& name, uid_t uid, mode_t mode) {
    fs::create_directory(parent / name);
    ::chown((parent / name).c_str(), uid, uid);
    ::chmod((parent / name).c_str(), mode);
    return parent / name;
  };
  fs::path ended = folder(".parlix-update-ended", 0, 0700);
  fs::create_directories(ended / "old" / "bin");
  write(ended / "old" / "bin" / "parlix-chat", "older", 0755);
  ::chmod((ended / "old" / "bin").c_str(), 0500);
  fs::path running = folder(".parlix-update-running", 0, 0700);
  int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  folder(".parlix-update-users", 65534, 0700);
  folder(".parlix-update-open", 0, 0755);
  fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  write(elsewhere / "kept", "kept", 0600);
  fs::create_directory_symlink(elsewhere, parent / ".parlix-update-link");

  // Cleared at the start of any step, also one that then refuses its input.
  EXPECT_FALSE(step(archive(), ""));
  EXPECT_THAT(beside(), ::testing::ElementsAre(".parlix-update-link", ".parlix-update-open",
                                               ".parlix-update-running", ".parlix-update-users",
                                               "parlix-chat"));
  EXPECT_EQ(read_text(elsewhere / "kept"), "kept");

  ::close(held);  // that step has ended now
  ASSERT_TRUE(signed_step(archive()));
  EXPECT_THAT(beside(), ::testing::ElementsAre(".parlix-update-link", ".parlix-update-open",
                                               ".parlix-update-users", "parlix-chat"));
}

TEST_F(AdministratorStep, LiftsTheLimitsItInherits) {
  // As a caller can leave them for the step (`ulimit -S`, say): writing a file past 1 KiB would
  // end it with SIGXFSZ, a second of CPU time with SIGXCPU, a few descriptors would stop the
  // unpacking. The hard limits stay: raising those takes a privilege that root lacks in some
  // containers.
  const std::string data = archive(std::string(std::size_t{1} << 20, 'x'));
  const std::string signature = key.sign(data, "ED", "version:0.20.0");
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct {
      int resource;
      rlim_t value;
    } lowered[] = {
      {RLIMIT_FSIZE, 1024},
      {RLIMIT_CPU, 1},
      {RLIMIT_NOFILE, 8},
      {RLIMIT_STACK, rlim_t{256} << 10},
#if !defined(__SANITIZE_ADDRESS__)
      // The sanitizer's shadow memory needs a vast address space of its own.
      {RLIMIT_AS, rlim_t{1} << 30},
      {RLIMIT_DATA, rlim_t{1} << 30},
#endif
    };
    for (const auto& l : lowered) {
      rlimit limit;
      ::getrlimit(l.resource, &limit);
      limit.rlim_cur = std::min(limit.rlim_max, l.value);
      if (::setrlimit(l.resource, &limit) != 0) ::_exit(10);
    }
    if (auto raised = raise_limits(); !raised) {
      std::fprintf(stderr, "%s\n", raised.error().c_str());
      ::_exit(11);
    }
    for (int resource : {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_AS, RLIMIT_DATA}) {
      rlimit limit;
      ::getrlimit(resource, &limit);
      if (limit.rlim_cur != limit.rlim_max) ::_exit(12);
    }
    std::optional<fs::path> left_at;
    auto done = administrator_step({.bundle = bundle,
                                    .program = "parlix-chat",
                                    .archive = bytes(data),
                                    .signature = signature,
                                    .version = "0.20.0",
                                    .pubkey = key.pubkey(),
                                    .current = *Semver::parse("0.19.3")},
                                   left_at);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    ::_exit(done ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(bundle / "bin" / "parlix-chat"), std::size_t{1} << 20);
  EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat"));
}

}  // namespace
