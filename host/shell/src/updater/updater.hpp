// The shell's updater: reads the update feed, verifies the archive's minisign signature and
// exchanges the installed bundle for the new one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/clock.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"
#include "shell/services.hpp"

namespace parlix::shell::updater {

// The values that fill the feed address and name the platform entries. The defaults are the
// macOS ones; `linux_platform()` gives this build's.
struct Platform {
  std::string target = "darwin";
  std::string arch = "x86_64";
  std::string bundle_kind = "app";
};
// target "linux", the architecture of the build, bundle kind "bundle" (a gzip tar of the folder
// that holds bin/).
Platform linux_platform();

// ---- feed -------------------------------------------------------------------------------------

// The template with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// replaced, percent-encoded forms first; fails when the result is not a URL.
Result<std::string> feed_address(std::string_view templ, const Semver& current,
                                 const Platform& platform);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Feed {
  Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With platforms, the top-level url and signature are ignored (and may be absent).
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  PlatformEntry top;
};

Result<Feed> read_feed(const nlohmann::json& value);

// Nothing when the feed's version is not strictly greater than `current`.
Result<std::optional<UpdateInfo>> choose_update(const Feed& feed, const Semver& current,
                                                const Platform& platform);

// ---- signature --------------------------------------------------------------------------------

// Checks `data` against the Base64 minisign signature file with the Base64 minisign public-key
// file, and the trusted comment's "version:" field against `announced`.
Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                              std::string_view pubkey_b64, std::string_view announced);

// ---- HTTP -------------------------------------------------------------------------------------

struct HttpLimits {
  std::chrono::seconds connect = std::chrono::seconds(30);
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time = std::chrono::seconds(60);
  // Zero: no limit on the whole transfer (a large archive on a slow line may take long).
  std::chrono::seconds total = std::chrono::seconds(0);
  std::size_t max_body = 0;  // zero: unlimited
};

// ---- installation -----------------------------------------------------------------------------

// What an archive may unpack to: the sum of the sizes its entries declare (a sparse entry counts
// its full size), and the number of its entries, folders made along an entry's path included.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t{1} << 30;
inline constexpr std::size_t MAX_ENTRIES = 10'000;
// A bundle's paths are short and shallow; these bound the work that one entry or one link can
// ask for. The length counts the entry's name as the archive gives it, and a link's target.
inline constexpr std::size_t MAX_PATH_DEPTH = 64;
inline constexpr std::size_t MAX_PATH_BYTES = 1024;
// The largest archive that is downloaded, and that the administrator step reads.
inline constexpr std::size_t MAX_ARCHIVE_BYTES = std::size_t{512} << 20;

inline constexpr std::string_view LEFT_AT =
    "failed to install the update and to restore the previous app, which was left at ";
inline constexpr std::string_view MOVE_FAILED = "Failed to move the new app into place";

// The file operations of the exchange, replaceable so that tests can make one of them fail.
// Each gives 0 or an errno value.
struct FileOps {
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> move;
};
FileOps system_file_ops();

struct InstallOptions {
  std::filesystem::path bundle;     // the installed bundle, replaced in place
  std::filesystem::path temp_root;  // empty: the system's temporary folder
  FileOps ops = system_file_ops();
  // Runs the administrator step as root: a program and its leading arguments, to which the
  // step's command is appended. pkexec asks for the administrator's password and keeps the
  // standard input; a replacement must do the same.
  std::vector<std::string> runner = {"pkexec"};
  // The running program's own file, which lies in `bundle`: the new bundle must hold a program
  // of the same name in its bin/, and on the administrator route this program carries out the
  // step.
  std::filesystem::path executable;
  // The archive's signature and the announced version: the administrator step verifies the
  // archive again from these.
  std::string signature;
  std::string version;
};

// The first argument that makes the program carry out the administrator step and nothing else.
inline constexpr std::string_view ADMINISTRATOR_STEP_ARG = "--administrator-step";

// The installed bundle of a program: the folder that holds the executable's bin/.
Result<std::filesystem::path> running_bundle(const std::filesystem::path& executable);

// Who an unpacked tree is given to.
struct Owner {
  uid_t uid;
  gid_t gid;
};

// Unpacks a gzip tar into the empty folder `dest`, dropping each entry's first path component.
// Only files, folders and links inside the bundle are made, within MAX_UNPACKED_BYTES,
// MAX_ENTRIES, MAX_PATH_DEPTH and MAX_PATH_BYTES, without set-id or sticky bits and without group
// or world write permission; with `owner`, every entry below `dest` is given to it.
Result<void> unpack(std::span<const std::uint8_t> archive, int dest,
                    std::optional<Owner> owner = std::nullopt);

// Refuses a tree without `bin/<program>` as an executable regular file: the restart would
// find nothing to run.
Result<void> check_program(int tree, std::string_view program);

// The user's side of the administrator step: runs `runner` with `executable`,
// ADMINISTRATOR_STEP_ARG and `version`, and sends the step the signature's Base64 text on one
// line followed by the archive, on its standard input. A refusal that the step words itself
// comes back as its text, one short line; any other failure of the step as MOVE_FAILED.
Result<void> privileged_install(const std::vector<std::string>& runner,
                                const std::filesystem::path& executable,
                                std::span<const std::uint8_t> archive, std::string_view signature,
                                std::string_view version);

// Lifts the resource limits that the caller could have set to cut the administrator step short
// (file size, CPU time, open files, stack, address space and data).
Result<void> raise_limits();

// How long the administrator step waits for its whole input, from its start: the user's side
// sends it from memory at once, and a step held open would otherwise keep root's memory and
// its place for as long as its caller liked.
inline constexpr std::chrono::seconds STEP_INPUT_DEADLINE{30};

// What the user's side sends the step: the signature's Base64 text and a line feed, then the
// archive up to the end of the stream. Kept as read, the archive after the line.
struct StepRequest {
  std::vector<std::uint8_t> data;
  std::size_t archive_at = 0;

  std::string signature() const;
  std::span<const std::uint8_t> archive() const;
};

// Reads the step's request from `fd` until its end, refusing it unless it is whole by
// `deadline` on `clock` (none: the steady clock).
Result<StepRequest> read_step_request(int fd, std::chrono::steady_clock::time_point deadline,
                                      const Clock* clock = nullptr);

// Removes the work folders that ended administrator steps left in `parent`: those that a step
// marked as its own in a folder only root can reach, and that no running step holds. A folder
// that still holds an old bundle which could not be put back carries no mark and stays.
void remove_stale_work(int parent);

// A file as the system knows it, whatever its name.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What the administrator step is asked, and what it trusts.
struct StepInput {
  std::string program;  // the running program's file name
  FileId running;       // and that file, which the installed bin/<program> must still be
  std::span<const std::uint8_t> archive;
  std::string signature;  // Base64 of the minisign signature file
  std::string version;    // the announced version
  std::string pubkey;     // the public key compiled into the running program
  Semver current;         // the running program's version
};

// How the administrator step ended, besides its result.
struct StepEnd {
  // The old bundle, when it could not be put back after a failed exchange.
  std::optional<std::filesystem::path> left_at;
  // The refusal is one that the user's side shows in its own words (the archive's contents,
  // the version rule, the place of the bundle), not a fault of the exchange.
  bool told = false;
};

// The bundle and the folder that holds it, as open_bundle (tree.hpp) found them.
struct BundlePlace;

// The administrator step itself, as root, on the bundle at `place`, one step at a time: verifies
// the archive as the user's side does and requires a version newer than `current`; only then
// clears old work folders and unpacks the archive into a folder beside the bundle that only root
// can reach, gives it the bundle's owner and group, checks it and, provided the bundle still
// holds the running program's own file, exchanges it with the bundle.
Result<void> administrator_step(const BundlePlace& place, const StepInput& input, StepEnd& end);

// What the program's entry for the administrator step trusts.
struct StepTrust {
  std::string pubkey;  // Base64 of the minisign public-key file compiled in
  Semver current;
  // Test builds only: files beside the bundle, root's in a folder that only root may change,
  // named as the bundle with these suffixes (pkexec passes no environment): a key that takes
  // the place of `pubkey`, and a number of seconds that shortens STEP_INPUT_DEADLINE.
  bool test_key_beside_bundle = false;
};
inline constexpr std::string_view TEST_KEY_SUFFIX = ".test-key";
inline constexpr std::string_view TEST_DEADLINE_SUFFIX = ".test-deadline";

// The program's entry for the administrator step: `argv` is ADMINISTRATOR_STEP_ARG and the
// announced version after the program's name; the signature and the archive come on standard
// input. The bundle is the one the running program lies in. `trust` is asked once the inherited
// limits are lifted. Gives the exit status.
int administrator_step_main(int argc, char** argv, const std::function<Result<StepTrust>()>& trust);

Result<void> install(std::span<const std::uint8_t> archive, const InstallOptions& options);

// ---- the updater --------------------------------------------------------------------------------

struct Config {
  std::string endpoint;  // the feed address template
  std::string pubkey;    // Base64 of a minisign public-key file
  Semver current;
  Platform platform;
  HttpLimits feed_limits{.total = std::chrono::seconds(120)};
  HttpLimits archive_limits{.max_body = MAX_ARCHIVE_BYTES};
  // The running program's file as it was found at start-up: its bundle is the one replaced,
  // and it carries out the administrator step.
  std::filesystem::path executable;
  std::filesystem::path temp_root;
  std::vector<std::string> runner = {"pkexec"};
  // The clock of the transfer time limits; none: the steady clock.
  const Clock* clock = nullptr;
};

// Reads the "updater" plugin setting: "endpoints" (the first one is used) and "pubkey".
Result<Config> read_settings(const nlohmann::json& settings, const Semver& current,
                             const Platform& platform);

std::shared_ptr<Updater> make_updater(Config config);

}  // namespace parlix::shell::updater
