// The administrator step of an installation, for a bundle that its user may not replace.
//
// The user's side runs, through the privileged runner (pkexec), the program's own executable,
// which lies in the installed bundle and so is as trusted as the bundle itself, with
// ADMINISTRATOR_STEP_ARG and the announced version, and sends it the signature and the archive
// on its standard input. As root, the step decides nothing from what the user prepared, nor
// from a path that anyone but root could change: it first opens every folder from / down to
// the bundle, refusing any that another user could change, and from then on works only through
// those descriptors. It reads the archive into its own memory within STEP_INPUT_DEADLINE and
// verifies it there exactly as the user's side does, against the key compiled into itself, and
// requires a version newer than its own. Only those verified bytes are ever parsed: they are
// unpacked, through the same unpacker, into a folder beside the bundle that only root can
// reach, given the old bundle's owner and group, checked, and exchanged with the bundle, if the
// bundle still holds the very file the step runs as; then the old bundle is removed. Steps take
// turns on a lock beside the bundle, from before their first change to their end.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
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
constexpr int STEP_REFUSED = 4;  // with the refusal's text on one line of standard output

// The step's work folder beside the bundle, and the names inside it: the mark that says the
// folder is a step's own, the new tree and the old bundle.
constexpr std::string_view WORK_PREFIX = ".parlix-update-";
constexpr const char* MARK = "step";
constexpr const char* NEW = "new";
constexpr const char* OLD = "old";
// The lock that steps take turns on, beside the bundle.
constexpr const char* LOCK = ".parlix-update.lock";

// The signature's Base64 text is a few hundred bytes.
constexpr std::size_t MAX_SIGNATURE_LINE = 4096;
// What the user's side shows of a refusal's text.
constexpr std::size_t MAX_TOLD_BYTES = 300;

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

// The one lock of the steps that replace the bundle in `parent`: a file that only root may open,
// so that no other user can hold it. The step that holds it removes it at its end, still
// holding it; a step that was waiting on the removed file then takes the new one.
class StepLock {
 public:
  static Result<StepLock> take(int parent) {
    while (true) {
      Fd file(::openat(parent, LOCK, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      struct stat held, named;
      if (!file || ::fstat(file.get(), &held) != 0) return os_failure(LOCK);
      if (!S_ISREG(held.st_mode) || held.st_uid != 0 || (held.st_mode & 077) != 0) {
        return fail(fmt("{} is not root's own file", LOCK));
      }
      // Whoever holds it has its whole input already: the wait is short.
      while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return os_failure(LOCK);
      }
      if (::fstatat(parent, LOCK, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return StepLock(parent, std::move(file));
      }
    }
  }
  StepLock(StepLock&&) = default;
  ~StepLock() {
    if (file_) ::unlinkat(parent_, LOCK, 0);
  }

 private:
  StepLock(int parent, Fd file) : parent_(parent), file_(std::move(file)) {}
  int parent_;
  Fd file_;
};

// Makes the step's work folder in `parent`, root-only, held for as long as this process runs,
// and marked as a step's own before anything else goes into it.
Result<std::pair<std::string, Fd>> make_work(int parent) {
  while (true) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return os_failure("getrandom");
    const std::string name = std::string(WORK_PREFIX) + std::to_string(random);
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return os_failure(name);
    }
    Fd work(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work) return os_failure(name);
    ::flock(work.get(), LOCK_EX | LOCK_NB);
    Fd mark(::openat(work.get(), MARK, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark) {
      const int error = errno;
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return fail(fmt("{}: {}", name, os_error(error)));
    }
    return std::pair{name, std::move(work)};
  }
}

// The installed program is the very file this step runs as, and the bundle's name still leads
// to the bundle the step opened.
bool still_running_bundle(const BundlePlace& place, const StepInput& input) {
  Fd bin(::openat(place.bundle.get(), "bin", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat program, named, opened;
  return bin && ::fstatat(bin.get(), input.program.c_str(), &program, AT_SYMLINK_NOFOLLOW) == 0 &&
         FileId{program.st_dev, program.st_ino} == input.running &&
         ::fstatat(place.parent.get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(place.bundle.get(), &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

Clock::TimePoint now(const Clock* clock) {
  return clock ? clock->now() : std::chrono::steady_clock::now();
}

// The refusal's text as the user's side shows it: its first line, without control characters,
// cut to MAX_TOLD_BYTES on a character's boundary; nothing unless it is UTF-8.
std::string told_line(std::string_view output) {
  std::string line;
  for (char c : output.substr(0, output.find('\n'))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) line += c;
  }
  if (line.size() > MAX_TOLD_BYTES) {
    std::size_t end = MAX_TOLD_BYTES;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
      --end;
    line.resize(end);
  }
  if (!valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))) {
    return {};
  }
  return line;
}

// A setting of a test build: the text of a root-owned file beside the bundle, named as the
// bundle with `suffix`, in the folder that open_bundle found only root may change. Nothing when
// there is none.
Result<std::optional<std::string>> test_setting(const BundlePlace& place, std::string_view suffix) {
  const std::string name = place.name + std::string(suffix);
  Fd file(::openat(place.parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure(name);
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return os_failure(name);
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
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

std::string StepRequest::signature() const {
  return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(archive_at - 1));
}

std::span<const std::uint8_t> StepRequest::archive() const {
  return std::span(data).subspan(archive_at);
}

Result<StepRequest> read_step_request(int fd, std::chrono::steady_clock::time_point deadline,
                                      const Clock* clock) {
  StepRequest request;
  auto& data = request.data;
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now(clock));
    if (left.count() <= 0) return fail("the update did not arrive in time");
    // Woken at least each second to look at the clock again.
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int waited =
        ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (waited < 0 && errno != EINTR) return os_failure("the update could not be read");
    if (waited <= 0) continue;
    const std::size_t used = data.size();
    data.resize(used + CHUNK);
    const ssize_t n = ::read(fd, data.data() + used, CHUNK);
    data.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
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

void remove_stale_work(int parent) {
  auto names = names_in(parent);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(WORK_PREFIX)) continue;
    Fd work(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st, mark;
    if (!work || ::fstat(work.get(), &st) != 0) continue;
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) continue;
    // Only a step writes the mark, and only root could have put it into a root-only folder; a
    // root-only folder that was merely given this name has none.
    if (::fstatat(work.get(), MARK, &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode) ||
        mark.st_uid != 0) {
      continue;
    }
    // A running step holds its folder locked from the moment it made it; a step that ended,
    // however it ended, holds nothing.
    if (::flock(work.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_contents(work.get());
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
}

Result<void> administrator_step(const BundlePlace& place, const StepInput& input, StepEnd& end) {
  const int parent = place.parent.get();
  auto lock = StepLock::take(parent);
  if (!lock) return std::unexpected(lock.error());

  // The bytes in this process's memory are the ones checked, unpacked and nothing else.
  if (auto verified = verify_signature(input.archive, input.signature, input.pubkey, input.version);
      !verified) {
    return verified;
  }
  auto announced = Semver::parse(strip_v(input.version));
  if (!announced || *announced <= input.current) {
    end.told = true;
    return fail(fmt("the update's version {} is not newer than the installed {}", input.version,
                    input.current.to_string()));
  }
  remove_stale_work(parent);

  struct stat installed;
  if (::fstat(place.bundle.get(), &installed) != 0) return os_failure(place.path.string());

  // Beside the bundle, so that the exchange stays on one file system.
  auto made = make_work(parent);
  if (!made) return std::unexpected(made.error());
  const auto& [work_name, work] = *made;
  const fs::path work_path = place.path.parent_path() / work_name;
  bool left = false;
  auto done = [&]() -> Result<void> {
    if (::mkdirat(work.get(), NEW, 0700) != 0) return os_failure(work_path.string());
    Fd fresh(::openat(work.get(), NEW, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh) return os_failure(work_path.string());
    const Owner owner{installed.st_uid, installed.st_gid};
    end.told = true;  // the unpacking and the checks speak for themselves
    if (auto unpacked = unpack(input.archive, fresh.get(), owner); !unpacked) return unpacked;
    if (auto found = check_program(fresh.get(), input.program); !found) return found;
    end.told = false;
    if (::fchown(fresh.get(), owner.uid, owner.gid) != 0 || ::fchmod(fresh.get(), 0755) != 0) {
      return os_failure(work_path.string());
    }
    // Another step may have replaced the bundle while this one waited for its input: what it
    // installed stays.
    if (!still_running_bundle(place, input)) {
      end.told = true;
      return fail(fmt("the app at {} changed while this update waited; it was left as it is",
                      place.path.string()));
    }
    if (auto exchanged = exchange(parent, place.name, work.get(), left); !exchanged) {
      return exchanged;
    }
    ::futimens(fresh.get(), nullptr);  // the bundle's time, as after any installation
    return {};
  }();
  if (left) {
    // The old bundle stays where it lies: without the mark no later step removes it.
    ::unlinkat(work.get(), MARK, 0);
    end.left_at = work_path / OLD;
    return done;
  }
  // Whatever is in the work folder now, the old bundle or a refused tree, goes; the folder is
  // emptied through its own descriptor.
  remove_contents(work.get());
  ::unlinkat(parent, work_name.c_str(), AT_REMOVEDIR);
  return done;
}

int administrator_step_main(int argc, char** argv,
                            const std::function<Result<StepTrust>()>& trusted) {
  const auto started = std::chrono::steady_clock::now();
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return STEP_FAILED;
  };
  // A refusal that the user's side shows: on standard output, which it reads.
  auto tell = [](const std::string& why) {
    std::printf("%s\n", why.c_str());
    return STEP_REFUSED;
  };
  if (argc != 3 || std::string_view(argv[1]) != ADMINISTRATOR_STEP_ARG) {
    return refuse("usage: PROGRAM " + std::string(ADMINISTRATOR_STEP_ARG) +
                  " VERSION < SIGNATURE-LINE-AND-ARCHIVE");
  }
  // A caller's limit on file size, say, would otherwise stop the step halfway; so would the
  // signals that still reach it: the terminal's, and the SIGTERM that pkexec has sent when its
  // caller ends. The step leaves the caller's session, so that the terminal's Ctrl-Z and Ctrl-C
  // reach it no more (which fails only when it leads a process group already), and finishes
  // what it started.
  ::setsid();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
    std::signal(signal, SIG_IGN);
  if (auto raised = raise_limits(); !raised) return refuse(raised.error());

  auto trust = trusted();
  if (!trust) return refuse(trust.error());

  // The bundle replaced is the one this program lies in, never one named by the caller; the
  // file it runs as is held from here, whatever becomes of its name.
  Fd running(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat self_seen;
  if (!running || ::fstat(running.get(), &self_seen) != 0) return refuse(os_error(errno));
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return refuse(error.message());
  auto bundle = running_bundle(self);
  if (!bundle) return refuse(bundle.error());
  // Before any input is read: from here on, every change goes through these descriptors.
  auto place = open_bundle(*bundle);
  if (!place) return tell(place.error());

  StepInput input{.program = self.filename().string(),
                  .running = {self_seen.st_dev, self_seen.st_ino},
                  .version = argv[2],
                  .pubkey = trust->pubkey,
                  .current = trust->current};
  auto deadline = started + STEP_INPUT_DEADLINE;
  if (trust->test_key_beside_bundle) {
    auto key = test_setting(*place, TEST_KEY_SUFFIX);
    if (!key) return refuse(key.error());
    if (*key) input.pubkey = **key;
    auto seconds = test_setting(*place, TEST_DEADLINE_SUFFIX);
    if (!seconds) return refuse(seconds.error());
    if (*seconds)
      deadline = std::min(deadline, started + std::chrono::seconds(std::atoi((*seconds)->c_str())));
  }
  auto request = read_step_request(STDIN_FILENO, deadline);
  if (!request) return refuse(request.error());
  input.archive = request->archive();
  input.signature = request->signature();

  StepEnd end;
  auto done = administrator_step(*place, input, end);
  if (end.left_at) {
    std::printf("%s\n", end.left_at->c_str());
    return STEP_LEFT_AT;
  }
  if (!done) return end.told ? tell(done.error()) : refuse(done.error());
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
  // The step's standard output carries where a bundle was left, or a refusal in its own words;
  // what it and the runner write on standard error is not this program's to print.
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

  // Read to its end, but only the start is kept: no more is shown.
  std::string output;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < sizeof buffer) output.append(buffer, static_cast<std::size_t>(n));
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
  if (code == STEP_LEFT_AT) return fail(std::string(LEFT_AT) + told_line(output));
  // The step's own words for a refusal; a step that said nothing failed in the exchange.
  if (code == STEP_REFUSED) {
    if (auto told = told_line(output); !told.empty()) return fail(told);
  }
  return fail(FAILED);
}

}  // namespace parlix::shell::updater
