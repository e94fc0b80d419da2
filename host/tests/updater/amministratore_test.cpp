// The administrator step as root: the folders it accepts above a bundle, what it installs from
// a signed archive, what it refuses, the work folders it clears, the limits it lifts and how
// long it waits for its input. Runs only as root (as in CI).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "archivi_prova.hpp"
#include "updater/tree.hpp"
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

  // The step as the installed program runs it: the bundle holds the file it runs as.
  Result<void> step(const std::string& data, const std::string& signature,
                    const std::string& version = "0.20.0", bool* told = nullptr) {
    auto place = open_bundle(bundle);
    if (!place) return std::unexpected(place.error());
    struct stat program;
    ::stat((bundle / "bin" / "parlix-chat").c_str(), &program);
    StepEnd end;
    auto done = administrator_step(*place,
                                   {.program = "parlix-chat",
                                    .running = {program.st_dev, program.st_ino},
                                    .archive = bytes(data),
                                    .signature = signature,
                                    .version = version,
                                    .pubkey = key.pubkey(),
                                    .current = *Semver::parse("0.19.3")},
                                   end);
    EXPECT_FALSE(end.left_at);
    if (told) *told = end.told;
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

TEST_F(AdministratorStep, AcceptsOnlyFoldersThatOnlyRootMayChange) {
  // Each layout below `root` (root's, 0700, in the sticky /tmp): the folders down to a bundle,
  // each with its owner and mode; "->" makes a link to the folder named after it.
  constexpr uid_t USER = 65534;
  constexpr gid_t STAFF = 50;
  struct Folder {
    std::string path;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::string bundle;
    std::string changeable;  // empty: accepted
    uid_t bundle_uid = 0;
  } cases[] = {
      {"root's", {{"a", 0, 0, 0755}, {"a/b", 0, 0, 0755}}, "a/b/app", ""},
      {"the user's", {{"u", USER, USER, 0755}}, "u/app", "u"},
      {"the user's, further up", {{"v", USER, USER, 0755}, {"v/w", 0, 0, 0755}}, "v/w/app", "v"},
      {"group-writable", {{"g", 0, STAFF, 02775}}, "g/app", "g"},
      {"writable by all", {{"o", 0, 0, 0757}}, "o/app", "o"},
      {"sticky, root's below", {{"s", 0, 0, 01777}, {"s/r", 0, 0, 0755}}, "s/r/app", ""},
      {"sticky, the user's below",
       {{"t", 0, 0, 01777}, {"t/n", USER, USER, 0755}},
       "t/n/app",
       "t/n"},
      {"sticky, the bundle the user's", {{"x", 0, 0, 01777}}, "x/app", "x/app", USER},
  };
  for (const auto& c : cases) {
    for (const auto& f : c.folders) {
      fs::create_directory(root / f.path);
      ::chown((root / f.path).c_str(), f.uid, f.gid);
      ::chmod((root / f.path).c_str(), f.mode);
    }
    const fs::path app = root / c.bundle;
    fs::create_directories(app / "bin");
    ::chown(app.c_str(), c.bundle_uid, c.bundle_uid);
    auto place = open_bundle(app);
    if (c.changeable.empty()) {
      ASSERT_TRUE(place) << c.name << ": " << place.error();
      EXPECT_EQ(place->path, app) << c.name;
      EXPECT_EQ(place->name, "app") << c.name;
      struct stat opened, named;
      ::fstat(place->bundle.get(), &opened);
      ::stat(app.c_str(), &named);
      EXPECT_EQ(opened.st_ino, named.st_ino) << c.name;
    } else {
      ASSERT_FALSE(place) << c.name;
      EXPECT_EQ(place.error(),
                (root / c.changeable).string() +
                    " may be changed by users other than root: an update run as administrator "
                    "does not replace the app inside it")
          << c.name;
    }
  }
  // A link on the way, and a bundle that is a link, are not followed.
  fs::create_directory_symlink(root / "a", root / "link");
  fs::create_directory_symlink(root / "a/b/app", root / "a/b/linked");
  const std::pair<fs::path, fs::path> links[] = {{root / "link/b/app", root / "link"},
                                                 {root / "a/b/linked", root / "a/b/linked"}};
  for (const auto& [path, link] : links) {
    auto place = open_bundle(path);
    ASSERT_FALSE(place) << path;
    EXPECT_EQ(place.error(), link.string() +
                                 " is not a folder: an update run as administrator "
                                 "follows no link on the way to the app");
  }
  EXPECT_FALSE(open_bundle("relative/app"));
  EXPECT_FALSE(open_bundle(root / "a/../a/b/app"));
}

// A clock that stands still at a given time.
class StoppedClock final : public Clock {
 public:
  explicit StoppedClock(TimePoint at) : at_(at) {}
  TimePoint now() const override { return at_; }
  void call_at(TimePoint, std::function<void()>) override {}

 private:
  TimePoint at_;
};

TEST(StepRequest, IsWholeByTheDeadlineOrRefused) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const auto deadline = std::chrono::steady_clock::time_point{} + STEP_INPUT_DEADLINE;
  const StoppedClock before(deadline - std::chrono::seconds(1));
  const StoppedClock at(deadline);
  // Part of the line, and the caller keeps the socket open: past the deadline that is all.
  ASSERT_EQ(::write(ends[0], "RWQ", 3), 3);
  auto held = read_step_request(ends[1], deadline, &at);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "the update did not arrive in time");
  // The rest, and the end: whole before the deadline.
  ASSERT_EQ(::write(ends[0], "=\narchive", 9), 9);
  ::close(ends[0]);
  auto whole = read_step_request(ends[1], deadline, &before);
  ::close(ends[1]);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->signature(), "RWQ=");
  EXPECT_EQ(std::string(whole->archive().begin(), whole->archive().end()), "archive");
}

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
  const std::string escaping = tar_gz({{.path = "parlix-chat/bin/parlix-chat", .content = "new"},
                                       {.path = "parlix-chat/bin/out", .link = "../../x"}});
  // `told`: the user's side shows the refusal in the step's words; the signature it checked
  // itself, so a signature refused here was altered on the way.
  struct Case {
    const char* name;
    std::string data, signature, version, error;
    bool told;
  } cases[] = {
      {"tampered archive", tampered, key.sign(good, "ED", "version:0.20.0"), "0.20.0",
       "The signature verification failed", false},
      {"legacy signature, tampered", tampered, key.sign(good, "Ed", "version:0.20.0"), "0.20.0",
       "The signature verification failed", false},
      {"another key", good, KeyPair().sign(good, "ED", "version:0.20.0"), "0.20.0",
       "The signature was created with a different key than the one provided", false},
      {"no signature", good, "", "0.20.0", "Invalid encoding in minisign data", false},
      {"signed for another version", good, key.sign(good, "ED", "version:0.20.1"), "0.20.0",
       "The update was signed for version 0.20.1 but the update endpoint announced version "
       "0.20.0. The endpoint response may have been tampered with to force installing a "
       "different release.",
       false},
      {"older version", good, key.sign(good, "ED", "version:0.19.0"), "0.19.0",
       "the update's version 0.19.0 is not newer than the installed 0.19.3", true},
      {"same version", good, key.sign(good, "ED", "version:0.19.3"), "v0.19.3",
       "the update's version v0.19.3 is not newer than the installed 0.19.3", true},
      {"no program", without_program, key.sign(without_program, "ED", "version:0.20.0"), "0.20.0",
       "the update holds no executable file at bin/parlix-chat", true},
      {"escaping link", escaping, key.sign(escaping, "ED", "version:0.20.0"), "0.20.0",
       "archive link pointing outside the bundle: parlix-chat/bin/out", true},
  };
  const auto before = owners_and_modes(bundle);
  for (const auto& c : cases) {
    bool told = false;
    auto done = step(c.data, c.signature, c.version, &told);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(told, c.told) << c.name;
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old") << c.name;
    EXPECT_EQ(owners_and_modes(bundle), before) << c.name;
    EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat")) << c.name;
  }
}

TEST_F(AdministratorStep, ClearsOnlyTheWorkFoldersOfEndedSteps) {
  // An ended step's folder, marked as a step's own, with a folder inside that its mode closes;
  // one a running step holds; and look-alikes that are not a step's: another user's, one that
  // others may read, a link, a root-only folder given the name, and the folder of a step whose
  // old bundle could not be put back, which lost its mark.
  auto folder = [&](const std::string& name, uid_t uid, mode_t mode, bool marked) {
    fs::create_directory(parent / name);
    if (marked) write(parent / name / "step", "", 0600);
    ::chown((parent / name).c_str(), uid, uid);
    ::chmod((parent / name).c_str(), mode);
    return parent / name;
  };
  fs::path ended = folder(".parlix-update-ended", 0, 0700, true);
  fs::create_directories(ended / "new" / "bin");
  write(ended / "new" / "bin" / "parlix-chat", "newer", 0755);
  ::chmod((ended / "new" / "bin").c_str(), 0500);
  fs::path running = folder(".parlix-update-running", 0, 0700, true);
  int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  folder(".parlix-update-users", 65534, 0700, true);
  folder(".parlix-update-open", 0, 0755, true);
  fs::path renamed = folder(".parlix-update-renamed", 0, 0700, false);
  write(renamed / "kept", "kept", 0600);
  fs::path kept = folder(".parlix-update-kept", 0, 0700, false);
  fs::create_directories(kept / "old" / "bin");
  write(kept / "old" / "bin" / "parlix-chat", "older", 0755);
  fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  write(elsewhere / "kept", "kept", 0600);
  write(elsewhere / "step", "", 0600);
  fs::create_directory_symlink(elsewhere, parent / ".parlix-update-link");
  const auto all = beside();

  // Nothing goes before the signature has passed.
  EXPECT_FALSE(step(archive(), ""));
  EXPECT_EQ(beside(), all);

  ::close(held);  // that step has ended now
  ASSERT_TRUE(signed_step(archive()));
  auto left = all;
  left.erase(".parlix-update-ended");
  left.erase(".parlix-update-running");
  EXPECT_EQ(beside(), left);
  EXPECT_EQ(read_text(renamed / "kept"), "kept");
  EXPECT_EQ(read_text(kept / "old" / "bin" / "parlix-chat"), "older");
  EXPECT_EQ(read_text(elsewhere / "kept"), "kept");
}

TEST_F(AdministratorStep, ReplacesOnlyTheBundleItRunsFrom) {
  // Another step installed meanwhile: the bundle no longer holds the file this one runs as.
  auto place = open_bundle(bundle);
  ASSERT_TRUE(place) << place.error();
  struct stat started;
  ::stat((bundle / "bin" / "parlix-chat").c_str(), &started);
  ASSERT_TRUE(signed_step(archive("newer"), "0.21.0"));
  const auto before = owners_and_modes(bundle);
  const std::string data = archive();
  StepEnd end;
  auto done = administrator_step(*place,
                                 {.program = "parlix-chat",
                                  .running = {started.st_dev, started.st_ino},
                                  .archive = bytes(data),
                                  .signature = key.sign(data, "ED", "version:0.20.0"),
                                  .version = "0.20.0",
                                  .pubkey = key.pubkey(),
                                  .current = *Semver::parse("0.19.3")},
                                 end);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the app at " + bundle.string() +
                              " changed while this update waited; it was left as it is");
  EXPECT_TRUE(end.told);
  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "newer");
  EXPECT_EQ(owners_and_modes(bundle), before);
  EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat"));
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
    auto done = step(data, signature);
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
