// The administrator step as root, on a staged tree of another user: what it installs and what
// it refuses. Runs only as root (as in CI).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace parlix::shell;
using namespace parlix::shell::updater;

namespace {

constexpr uid_t USER = 65534;                // who unpacked the update
constexpr uid_t OWNER = 4321, GROUP = 4322;  // who owns the installed bundle

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
};

std::map<std::string, Seen> owners_and_modes(const fs::path& top) {
  std::map<std::string, Seen> out;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    out[entry.path().lexically_relative(top).string()] = {st.st_uid, st.st_gid, st.st_mode};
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
    staged = root / "casa" / "staged";
    fs::create_directories(bundle / "bin");
    write(bundle / "bin" / "parlix-chat", "old", 0755);
    chown_all(bundle, OWNER, GROUP);

    fs::create_directories(staged / "bin");
    fs::create_directories(staged / "share");
    write(staged / "bin" / "parlix-chat", "new", 04777);
    write(staged / "share" / "readme", "hello", 0666);
    ::chmod((staged / "share").c_str(), 01777);
    fs::create_symlink("../share/readme", staged / "bin" / "doc");
    chown_all(staged, USER, USER);
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
    root.clear();
  }

  Result<void> step(const fs::path& from = {}, uid_t user = USER) {
    std::optional<fs::path> left_at;
    auto done = administrator_step(bundle, from.empty() ? staged : from, user, left_at);
    EXPECT_FALSE(left_at);
    return done;
  }
  // Nothing but the bundle beside it: no work folder left behind.
  std::set<std::string> beside() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path root, parent, bundle, staged;
};

TEST_F(AdministratorStep, InstallsACopyOwnedAsTheOldBundle) {
  struct stat user_file;
  ::stat((staged / "bin" / "parlix-chat").c_str(), &user_file);
  auto done = step();
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "new");
  EXPECT_EQ(read_text(bundle / "bin" / "doc"), "hello");
  struct stat top;
  ::stat(bundle.c_str(), &top);
  EXPECT_EQ(top.st_uid, OWNER);
  EXPECT_EQ(top.st_gid, GROUP);
  EXPECT_EQ(top.st_mode & 07777, 0755u);
  for (const auto& [path, seen] : owners_and_modes(bundle)) {
    EXPECT_EQ(seen.uid, OWNER) << path;
    EXPECT_EQ(seen.gid, GROUP) << path;
    if (!S_ISLNK(seen.mode)) {
      EXPECT_EQ(seen.mode & 07022, 0u) << path;
    }
  }
  EXPECT_EQ(owners_and_modes(bundle)["bin/parlix-chat"].mode & 07777, 0755u);
  EXPECT_EQ(owners_and_modes(bundle)["share/readme"].mode & 07777, 0644u);

  // A new file, not the user's: a descriptor the user kept open cannot write into it.
  struct stat installed;
  ::stat((bundle / "bin" / "parlix-chat").c_str(), &installed);
  EXPECT_NE(installed.st_ino, user_file.st_ino);
  EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat"));  // the old bundle is gone
  EXPECT_EQ(read_text(staged / "bin" / "parlix-chat"), "new");   // the user's side removes its own
}

TEST_F(AdministratorStep, RefusesWhatTheUserCouldHavePlanted) {
  // Each case gets a fresh tree; paths in `error` and `from` are below the test's root.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
    std::string from;  // empty: the staged folder
  } cases[] = {
      {"fifo",
       [&] {
         ::mkfifo((staged / "share" / "pipe").c_str(), 0644);
         ::lchown((staged / "share" / "pipe").c_str(), USER, USER);
       },
       "the update holds an entry that is not a file, folder or link: share/pipe"},
      {"escaping link",
       [&] {
         fs::create_symlink("../../..", staged / "bin" / "out");
         ::lchown((staged / "bin" / "out").c_str(), USER, USER);
       },
       "the update holds a link pointing outside the bundle: bin/out"},
      {"file of another user (a hard link to it, say)",
       [&] { write(staged / "share" / "shadow", "secret", 0600); },
       "the update holds an entry of another user: share/shadow"},
      {"folder of another user", [&] { ::lchown(staged.c_str(), 0, 0); },
       "the update holds an entry of another user: /casa/staged"},
      {"reached through a link", [&] { fs::create_directory_symlink(root / "casa", root / "via"); },
       "/via/staged: ", "via/staged"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.plant();
    std::string error = c.error;
    if (error.find("/casa") != std::string::npos || error.starts_with("/via")) {
      error.insert(error.find('/'), root.string());
    }
    auto done = step(c.from.empty() ? fs::path() : root / c.from);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(error)) << c.name << ": " << done.error();
    EXPECT_EQ(read_text(bundle / "bin" / "parlix-chat"), "old") << c.name;
    EXPECT_EQ(owners_and_modes(bundle)["bin/parlix-chat"].uid, OWNER) << c.name;
    EXPECT_THAT(beside(), ::testing::ElementsAre("parlix-chat")) << c.name;
  }
  EXPECT_FALSE(step({}, 0));  // a root-owned tree is never taken
}

}  // namespace
