// The administrator step of an installation, for a bundle that its user may not replace.
//
// The user's side unpacks the archive as usual and then runs, through the privileged runner
// (pkexec), the program's own executable, which lies in the installed bundle and so is as
// trusted as the bundle itself, with ADMINISTRATOR_STEP_ARG and the folder it unpacked into.
// As root, that step trusts nothing the user prepared: the user owns that folder and can change
// it at any moment. It reads the folder through descriptors without following any link, refuses
// anything but files, folders and links and anything not owned by the calling user, and builds a
// copy of its own in a folder beside the bundle that only root can reach: new files, so that no
// descriptor the user kept open can write into the installed program, owned as the old bundle
// is and without the modes ALLOWED_MODE leaves out. The copy's links are judged once it is
// complete; then it is exchanged with the bundle, and the old bundle is removed.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text.hpp"
#include "tree.hpp"
#include "updater/updater.hpp"

extern char** environ;

namespace parlix::shell::updater {
namespace fs = std::filesystem;
namespace {

// Exit statuses of the step. pkexec itself uses 126 and 127.
constexpr int STEP_DONE = 0;
constexpr int STEP_FAILED = 1;
constexpr int STEP_LEFT_AT = 3;

constexpr const char* NEW = "new";

Result<void> os_failure(std::string_view what) {
  return fail(fmt("{}: {}", what, os_error(errno)));
}

// The copy of the user's tree, as root.
class Copier {
 public:
  Copier(uid_t user, uid_t owner, gid_t group) : user_(user), owner_(owner), group_(group) {}

  // Copies the content of `from` into the empty folder `to`, then gives `to` its owner and mode.
  Result<void> folder(int from, int to, const std::string& path, mode_t mode) {
    int copy = ::dup(from);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
      if (copy >= 0) ::close(copy);
      return os_failure(path);
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entries_ + names.size() >= MAX_ENTRIES) {
        ::closedir(listing);
        return too_many();
      }
      names.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : names) {
      if (auto done = entry(from, to, path.empty() ? name : path + "/" + name, name); !done) {
        return done;
      }
    }
    if (::fchown(to, owner_, group_) != 0 || ::fchmod(to, mode & ALLOWED_MODE) != 0) {
      return os_failure(path);
    }
    return {};
  }

  const Links& links() const { return links_; }

 private:
  static Result<void> too_many() {
    return fail(fmt("the update holds more than {} entries", MAX_ENTRIES));
  }

  Result<void> entry(int from, int to, const std::string& path, const std::string& name) {
    if (++entries_ > MAX_ENTRIES) return too_many();
    // O_PATH opens nothing: a device or a FIFO put in place meanwhile is not touched.
    Fd source(::openat(from, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!source || ::fstat(source.get(), &st) != 0) return os_failure(path);
    if (st.st_uid != user_) return fail(fmt("the update holds an entry of another user: {}", path));

    if (S_ISDIR(st.st_mode)) {
      Fd in(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat again;
      if (!in || ::fstat(in.get(), &again) != 0) return os_failure(path);
      if (again.st_ino != st.st_ino || again.st_dev != st.st_dev) {
        return fail(fmt("the update changed while it was copied: {}", path));
      }
      if (::mkdirat(to, name.c_str(), 0700) != 0) return os_failure(path);
      Fd out(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!out) return os_failure(path);
      return folder(in.get(), out.get(), path, st.st_mode);
    }
    if (S_ISREG(st.st_mode)) {
      bytes_ += static_cast<std::uint64_t>(st.st_size);
      if (bytes_ > MAX_UNPACKED_BYTES) {
        return fail(fmt("the update holds more than {} bytes", MAX_UNPACKED_BYTES));
      }
      // Reopened through the descriptor, so that it is the very file that was looked at.
      std::string self = "/proc/self/fd/" + std::to_string(source.get());
      Fd in(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in) return os_failure(path);
      Fd out(
          ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return os_failure(path);
      if (auto copied = copy(in.get(), out.get(), path); !copied) return copied;
      if (::fchown(out.get(), owner_, group_) != 0 ||
          ::fchmod(out.get(), st.st_mode & ALLOWED_MODE) != 0) {
        return os_failure(path);
      }
      timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      ::futimens(out.get(), times);
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return os_failure(path);
      target.resize(static_cast<std::size_t>(n));
      if (::symlinkat(target.c_str(), to, name.c_str()) != 0 ||
          ::fchownat(to, name.c_str(), owner_, group_, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(path);
      }
      links_[path] = target;
      return {};
    }
    return fail(fmt("the update holds an entry that is not a file, folder or link: {}", path));
  }

  static Result<void> copy(int in, int out, const std::string& path) {
    while (true) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n == 0) return {};
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return os_failure(path);
      }
      break;  // no in-kernel copy between these two: by hand
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    while (true) {
      ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n == 0) return {};
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(path);
      }
      for (ssize_t sent = 0; sent < n;) {
        ssize_t m = ::write(out, buffer.data() + sent, static_cast<std::size_t>(n - sent));
        if (m < 0 && errno != EINTR) return os_failure(path);
        if (m > 0) sent += m;
      }
    }
  }

  uid_t user_, owner_;
  gid_t group_;
  std::uint64_t bytes_ = 0;
  std::size_t entries_ = 0;
  Links links_;
};

// Exchanges `name` in `parent` with NEW in `work`; without an atomic exchange, moves the bundle
// into `work` under `aside` and the new one into its place, and back when that fails.
Result<void> exchange(int parent, const std::string& name, int work, const char* aside,
                      bool& left) {
  if (::renameat2(work, NEW, parent, name.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (::renameat(parent, name.c_str(), work, aside) != 0) return os_failure(name);
  if (::renameat(work, NEW, parent, name.c_str()) == 0) return {};
  int error = errno;
  if (::renameat(work, aside, parent, name.c_str()) != 0) left = true;
  return fail(os_error(error));
}

// Whether `name` is a program that could be run: a path to one, or a name found on PATH.
bool on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (true) {
    auto end = folders.find(':');
    std::string folder(folders.substr(0, end));
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

Result<void> administrator_step(const fs::path& bundle, const fs::path& staged, uid_t user,
                                std::optional<fs::path>& left_at) {
  if (user == 0) return fail("the administrator step is for a bundle its user may not replace");
  const std::string name = bundle.filename().string();
  Fd parent(::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat installed;
  if (!parent || ::fstatat(parent.get(), name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(bundle.string());
  }
  if (!S_ISDIR(installed.st_mode)) return fail(fmt("not a folder: {}", bundle.string()));

  auto from = open_folder_nofollow(staged);
  if (!from) return std::unexpected(from.error());
  struct stat top;
  if (::fstat(from->get(), &top) != 0) return os_failure(staged.string());
  if (top.st_uid != user)
    return fail(fmt("the update holds an entry of another user: {}", staged.string()));

  // Beside the bundle, so that the exchange stays on one file system; mode 0700, root's.
  std::string work_path = (bundle.parent_path() / ".parlix-update-XXXXXX").string();
  if (!::mkdtemp(work_path.data())) return os_failure(bundle.parent_path().string());
  const std::string work_name = fs::path(work_path).filename().string();
  Fd work(::open(work_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool left = false;
  auto done = [&]() -> Result<void> {
    if (!work) return os_failure(work_path);
    if (::mkdirat(work.get(), NEW, 0700) != 0) return os_failure(work_path);
    Fd to(::openat(work.get(), NEW, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return os_failure(work_path);
    Copier copier(user, installed.st_uid, installed.st_gid);
    if (auto copied = copier.folder(from->get(), to.get(), "", top.st_mode); !copied) return copied;
    if (auto bad = escaping_link(copier.links())) {
      return fail(fmt("the update holds a link pointing outside the bundle: {}", *bad));
    }
    if (auto exchanged = exchange(parent.get(), name, work.get(), "old", left); !exchanged) {
      return exchanged;
    }
    ::futimens(to.get(), nullptr);  // the bundle's time, as after any installation
    return {};
  }();
  if (left) {
    left_at = fs::path(work_path) / "old";
    return done;
  }
  // Whatever is in the work folder now, the old bundle or a refused copy, goes; the folder is
  // emptied through its own descriptor in case its name was taken meanwhile.
  if (work) {
    remove_tree(work.get(), NEW);
    remove_tree(work.get(), "old");
  }
  ::unlinkat(parent.get(), work_name.c_str(), AT_REMOVEDIR);
  return done;
}

int administrator_step_main(int argc, char** argv) {
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return STEP_FAILED;
  };
  if (argc != 3 || std::string_view(argv[1]) != ADMINISTRATOR_STEP_ARG) {
    return refuse("usage: PROGRAM " + std::string(ADMINISTRATOR_STEP_ARG) + " FOLDER");
  }
  // pkexec names the user who asked; no other value is taken from the caller.
  const char* caller = std::getenv("PKEXEC_UID");
  char* end = nullptr;
  unsigned long user = caller ? std::strtoul(caller, &end, 10) : 0;
  if (!caller || *caller == '\0' || *end != '\0') return refuse("PKEXEC_UID is not set");
  // The bundle replaced is the one this program lies in, never one named by the caller.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return refuse(error.message());
  auto bundle = running_bundle(self);
  if (!bundle) return refuse(bundle.error());

  std::optional<fs::path> left_at;
  auto done = administrator_step(*bundle, argv[2], static_cast<uid_t>(user), left_at);
  if (left_at) {
    std::printf("%s\n", left_at->c_str());
    return STEP_LEFT_AT;
  }
  if (!done) return refuse(done.error());
  return STEP_DONE;
}

Result<void> privileged_install(const std::vector<std::string>& runner, const fs::path& executable,
                                const fs::path& staged) {
  const std::string FAILED = "Failed to move the new app into place";
  if (runner.empty() || executable.empty()) return fail(FAILED);
  std::vector<std::string> args = runner;
  args.push_back(executable.string());
  args.emplace_back(ADMINISTRATOR_STEP_ARG);
  args.push_back(staged.string());
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // The step's standard output carries only where a bundle was left; what it and the runner
  // write on standard error is not this program's to print.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(fmt("{}: {}", FAILED, os_error(errno)));
  Fd reading(out[0]), writing(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  writing.reset();
  // A folder on PATH that this user may not read makes a missing program look like EACCES.
  if (spawned != 0 && !on_path(runner.front())) {
    return fail(
        fmt("{}: {} is not installed, and it is needed to replace a bundle that this user "
            "may not change",
            FAILED, runner.front()));
  }
  if (spawned != 0) {
    return fail(fmt("{}: {} could not be started: {}", FAILED, runner.front(), os_error(spawned)));
  }
  std::string output;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == STEP_DONE) return {};
  // pkexec: 126 when the dialog was dismissed, 127 when not authorised.
  if (code == 126 || code == 127) return fail("Authentication failed or was cancelled");
  if (code == STEP_LEFT_AT) {
    while (!output.empty() && output.back() == '\n')
      output.pop_back();
    return fail(std::string(LEFT_AT) + output);
  }
  return fail(FAILED);
}

}  // namespace parlix::shell::updater
