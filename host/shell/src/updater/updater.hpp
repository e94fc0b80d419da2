// The shell's updater: reads the update feed, verifies the archive's minisign signature and
// exchanges the installed bundle for the new one.
#pragma once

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
  // Runs the exchange with administrator rights: program and its leading arguments, to which
  // the shell and its script are appended.
  std::vector<std::string> privileged = {"pkexec"};
};

// The installed bundle of the running program: the folder that holds the executable's bin/.
Result<std::filesystem::path> running_bundle();

// Unpacks a gzip tar into `dest` (existing), dropping each entry's first path component.
// Entries that would land outside `dest` are refused.
Result<void> unpack(std::span<const std::uint8_t> archive, const std::filesystem::path& dest);

// The exchange of `fresh` and `bundle` with administrator rights, falling back to moving the
// bundle to `aside` and `fresh` into its place.
Result<void> privileged_exchange(const std::vector<std::string>& runner,
                                 const std::filesystem::path& bundle,
                                 const std::filesystem::path& fresh,
                                 const std::filesystem::path& aside);

Result<void> install(std::span<const std::uint8_t> archive, const InstallOptions& options);

// ---- the updater --------------------------------------------------------------------------------

struct Config {
  std::string endpoint;  // the feed address template
  std::string pubkey;    // Base64 of a minisign public-key file
  Semver current;
  Platform platform;
  HttpLimits feed_limits{.total = std::chrono::seconds(120)};
  HttpLimits archive_limits{.max_body = std::size_t{512} << 20};
  std::optional<std::filesystem::path> bundle;  // nothing: the running program's
  std::filesystem::path temp_root;
};

// Reads the "updater" plugin setting: "endpoints" (the first one is used) and "pubkey".
Result<Config> read_settings(const nlohmann::json& settings, const Semver& current,
                             const Platform& platform);

std::shared_ptr<Updater> make_updater(Config config);

}  // namespace parlix::shell::updater
