// The administrator step of an installation, for a bundle that its user may not replace.
//
// The user's side runs, through the privileged runner (pkexec), the program's own executable,
// which lies in the installed bundle and so is as trusted as the bundle itself, with
// ADMINISTRATOR_STEP_ARG and the announced version, and sends it the signature and the archive
// on its standard input. As root, the step decides nothing from what the user prepared: it
// reads the archive into its own memory and verifies it there exactly as the user's side does,
// against the key compiled into itself, and requires a version newer than its own. Only those
// verified bytes are ever parsed: they are unpacked, through the same unpacker, into a folder
// beside the bundle that only root can reach, given the old bundle's owner and group, checked,
// and exchanged with the bundle; then the old bundle is removed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

// The step's work folder beside the bundle, and the two names inside it.
constexpr std::string_view WORK_PREFIX = ".parlix-update-";
constexpr const char* NEW = "new";
constexpr const char* OLD = "old";

// The signature's Base64 text is a few hundred bytes.
constexpr std::size_t MAX_SIGNATURE_LINE = 4096;

std::unexpected<std::string> os_failure(std::string_view what) {
  return fail(fmt("{}: {}", what, os_error(errno)));
}

// Exchanges `name` in `parent` with NEW in `work`; without an atomic exchange, moves the bundle
// into `work` under OLD and the new one into its place, and back when that fails.
Result<void> exchange(int parent, const std::string& name, int work, bool& left) {
  if (::renameat2(work, NEW, parent, name.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (::renameat(parent, name.c_str(), work, OLD) != 0) return os_failure(name);
  if (::renameat(work, NEW, parent, name.c_str()) == 0) return {};
  int error = errno;
  if (::renameat(work, OLD, parent, name.c_str()) != 0) left = true;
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

// What the user's side sends: the signature's Base64 text and a line feed, then the archive up
// to the end of the stream. Kept as read, the archive after the line.
struct Request {
  std::vector<std::uint8_t> data;
  std::size_t archive_at = 0;

  std::string signature() const {
    return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(archive_at - 1));
  }
  std::span<const std::uint8_t> archive() const { return std::span(data).subspan(archive_at); }
};

Result<Request> read_request(int fd) {
  Request request;
  auto& data = request.data;
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  while (true) {
    const std::size_t used = data.size();
    data.resize(used + CHUNK);
    const ssize_t n = ::read(fd, data.data() + used, CHUNK);
    data.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("the update could not be read");
    }
    if (request.archive_at == 0) {
      auto end = std::find(data.begin(), data.end(), std::uint8_t{'\n'});
      if (end != data.end()) {
        request.archive_at = static_cast<std::size_t>(end - data.begin()) + 1;
      } else if (data.size() > MAX_SIGNATURE_LINE || n == 0) {
        return fail("the update's signature is missing");
      }
    }
    if (request.archive_at > 0 && data.size() - request.archive_at > MAX_ARCHIVE_BYTES) {
      return fail(fmt("the update archive is larger than {} bytes", MAX_ARCHIVE_BYTES));
    }
    if (n == 0) return request;
  }
}

// The key of a test build: the Base64 text in a root-owned file beside the bundle, in a folder
// that only root may change. Nothing when there is none.
Result<std::optional<std::string>> test_key(const fs::path& bundle) {
  Fd parent(::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string name = bundle.filename().string() + std::string(TEST_KEY_SUFFIX);
  Fd file(parent ? ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure(name);
  }
  struct stat folder, st;
  if (::fstat(parent.get(), &folder) != 0 || ::fstat(file.get(), &st) != 0) {
    return os_failure(name);
  }
  auto root_only = [](const struct stat& s) { return s.st_uid == 0 && (s.st_mode & 022) == 0; };
  if (!S_ISREG(st.st_mode) || !root_only(st) || !root_only(folder)) {
    return fail(fmt("{} is not root's own file", name));
  }
  std::string text(4096, '\0');
  ssize_t n = ::read(file.get(), text.data(), text.size());
  if (n < 0) return os_failure(name);
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Result<void> raise_limits() {
  // Whatever the caller set is raised to at least these; root may raise the hard limits too.
  struct Floor {
    int resource;
    const char* name;
    rlim_t least;
  } floors[] = {
      {RLIMIT_FSIZE, "file size", RLIM_INFINITY},    {RLIMIT_CPU, "CPU time", RLIM_INFINITY},
      {RLIMIT_AS, "address space", RLIM_INFINITY},   {RLIMIT_DATA, "data size", RLIM_INFINITY},
      {RLIMIT_STACK, "stack size", rlim_t{8} << 20}, {RLIMIT_NOFILE, "open files", 1024},
  };
  for (const auto& floor : floors) {
    rlimit limit;
    if (::getrlimit(floor.resource, &limit) != 0) return os_failure(floor.name);
    // RLIM_INFINITY is the largest value, so plain comparisons hold.
    if (limit.rlim_cur >= floor.least) continue;
    limit.rlim_cur = floor.least;
    limit.rlim_max = std::max(limit.rlim_max, floor.least);
    // Raising a hard limit takes a privilege that root may lack in a container: then the step
    // stops here rather than halfway.
    if (::setrlimit(floor.resource, &limit) != 0) {
      return fail(
          fmt("the inherited limit on {} could not be lifted: {}", floor.name, os_error(errno)));
    }
  }
  return {};
}

void remove_stale_work(int parent) {
  auto names = names_in(parent);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(WORK_PREFIX)) continue;
    Fd work(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!work || ::fstat(work.get(), &st) != 0) continue;
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) continue;  // not one of the step's
    // A running step holds its folder locked from the moment it made it; a step that ended,
    // however it ended, holds nothing.
    if (::flock(work.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_contents(work.get());
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
}

Result<void> administrator_step(const StepInput& input, std::optional<fs::path>& left_at) {
  const fs::path& bundle = input.bundle;
  const std::string name = bundle.filename().string();
  Fd parent(::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return os_failure(bundle.parent_path().string());
  remove_stale_work(parent.get());

  // The bytes in this process's memory are the ones checked, unpacked and nothing else.
  if (auto verified = verify_signature(input.archive, input.signature, input.pubkey, input.version);
      !verified) {
    return verified;
  }
  auto announced = Semver::parse(strip_v(input.version));
  if (!announced || *announced <= input.current) {
    return fail(fmt("the update's version {} is not newer than the installed {}", input.version,
                    input.current.to_string()));
  }

  struct stat installed;
  if (::fstatat(parent.get(), name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(bundle.string());
  }
  if (!S_ISDIR(installed.st_mode)) return fail(fmt("not a folder: {}", bundle.string()));

  // Beside the bundle, so that the exchange stays on one file system; mode 0700, root's.
  std::string work_path = (bundle.parent_path() / (std::string(WORK_PREFIX) + "XXXXXX")).string();
  if (!::mkdtemp(work_path.data())) return os_failure(bundle.parent_path().string());
  const std::string work_name = fs::path(work_path).filename().string();
  Fd work(
      ::openat(parent.get(), work_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Held until this process ends: a later step leaves the folder alone while it is held.
  if (work) ::flock(work.get(), LOCK_EX | LOCK_NB);
  bool left = false;
  auto done = [&]() -> Result<void> {
    if (!work) return os_failure(work_path);
    if (::mkdirat(work.get(), NEW, 0700) != 0) return os_failure(work_path);
    Fd fresh(::openat(work.get(), NEW, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh) return os_failure(work_path);
    const Owner owner{installed.st_uid, installed.st_gid};
    if (auto unpacked = unpack(input.archive, fresh.get(), owner); !unpacked) return unpacked;
    if (auto found = check_program(fresh.get(), input.program); !found) return found;
    if (::fchown(fresh.get(), owner.uid, owner.gid) != 0 || ::fchmod(fresh.get(), 0755) != 0) {
      return os_failure(work_path);
    }
    if (auto exchanged = exchange(parent.get(), name, work.get(), left); !exchanged) {
      return exchanged;
    }
    ::futimens(fresh.get(), nullptr);  // the bundle's time, as after any installation
    return {};
  }();
  if (left) {
    left_at = fs::path(work_path) / OLD;
    return done;
  }
  // Whatever is in the work folder now, the old bundle or a refused tree, goes; the folder is
  // emptied through its own descriptor in case its name was taken meanwhile.
  if (work) remove_contents(work.get());
  ::unlinkat(parent.get(), work_name.c_str(), AT_REMOVEDIR);
  return done;
}

int administrator_step_main(int argc, char** argv,
                            const std::function<Result<StepTrust>()>& trusted) {
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return STEP_FAILED;
  };
  if (argc != 3 || std::string_view(argv[1]) != ADMINISTRATOR_STEP_ARG) {
    return refuse("usage: PROGRAM " + std::string(ADMINISTRATOR_STEP_ARG) +
                  " VERSION < SIGNATURE-LINE-AND-ARCHIVE");
  }
  // A caller's limit on file size, say, would otherwise stop the step halfway; so would the
  // signals that still reach it: the terminal's, and the SIGTERM that pkexec has sent when its
  // caller ends. The step finishes what it started instead.
  if (auto raised = raise_limits(); !raised) return refuse(raised.error());
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    std::signal(signal, SIG_IGN);

  auto trust = trusted();
  if (!trust) return refuse(trust.error());

  // The bundle replaced is the one this program lies in, never one named by the caller.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return refuse(error.message());
  auto bundle = running_bundle(self);
  if (!bundle) return refuse(bundle.error());

  StepInput input{.bundle = *bundle,
                  .program = self.filename().string(),
                  .version = argv[2],
                  .pubkey = trust->pubkey,
                  .current = trust->current};
  if (trust->test_key_beside_bundle) {
    auto key = test_key(*bundle);
    if (!key) return refuse(key.error());
    if (*key) input.pubkey = **key;
  }
  auto request = read_request(STDIN_FILENO);
  if (!request) return refuse(request.error());
  input.archive = request->archive();
  input.signature = request->signature();

  std::optional<fs::path> left_at;
  auto done = administrator_step(input, left_at);
  if (left_at) {
    std::printf("%s\n", left_at->c_str());
    return STEP_LEFT_AT;
  }
  if (!done) return refuse(done.error());
  return STEP_DONE;
}

Result<void> privileged_install(const std::vector<std::string>& runner, const fs::path& executable,
                                std::span<const std::uint8_t> archive, std::string_view signature,
                                std::string_view version) {
  const std::string FAILED(MOVE_FAILED);
  if (runner.empty() || executable.empty() || signature.find('\n') != std::string_view::npos) {
    return fail(FAILED);
  }
  std::vector<std::string> args = runner;
  args.push_back(executable.string());
  args.emplace_back(ADMINISTRATOR_STEP_ARG);
  args.emplace_back(version);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // The request goes on a socket rather than a pipe: a step that ends before reading all of it
  // gives this side an error to stop on, not a signal.
  int request[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0) {
    return fail(fmt("{}: {}", FAILED, os_error(errno)));
  }
  Fd sending(request[0]), receiving(request[1]);
  // The step's standard output carries only where a bundle was left; what it and the runner
  // write on standard error is not this program's to print.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(fmt("{}: {}", FAILED, os_error(errno)));
  Fd reading(out[0]), writing(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, receiving.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  writing.reset();
  receiving.reset();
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

  // Sent while the runner asks for the password: the step reads it all before it writes.
  auto send_all = [&](const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::send(sending.get(), at, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;  // the step stopped reading; its exit status tells why
      }
      at += n, size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  const std::string line = std::string(signature) + "\n";
  if (send_all(line.data(), line.size())) send_all(archive.data(), archive.size());
  sending.reset();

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
