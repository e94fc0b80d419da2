// The updater object: feed request, download with verification, installation.
#include "updater/updater.hpp"

#include "http.hpp"
#include "text.hpp"

namespace parlix::shell::updater {
namespace {

// Implements Updater over http_get. install passes on the signature and version in verified_,
// which only a successful download_and_verify sets, so install follows that call.
class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(Config config) : config_(std::move(config)) {}

  // Builds the feed address from the endpoint template and fetches JSON within feed_limits. The
  // body is parsed and read as a feed, and choose_update then decides whether its version is newer
  // than the current one.
  Result<std::optional<UpdateInfo>> check() override {
    auto address = feed_address(config_.endpoint, config_.current, config_.platform);
    if (!address) return std::unexpected(address.error());
    auto answer = http_get(*address, "application/json", config_.feed_limits, config_.clock);
    if (!answer) return std::unexpected(answer.error());
    // 204 No Content means the server offers nothing, which is no update rather than an error.
    if (answer->status == 204) return std::nullopt;
    // Any other status outside 2xx is a failure, with the same message whatever the status.
    if (answer->status < 200 || answer->status > 299) {
      return fail("Could not fetch a valid release JSON from the remote");
    }
    nlohmann::json value;
    try {
      // A malformed body makes the parser throw; the exception becomes a failure carrying its
      // text.
      value = nlohmann::json::parse(answer->body.begin(), answer->body.end());
    } catch (const nlohmann::json::exception& e) {
      return fail(fmt("error decoding response body: {}", e.what()));
    }
    auto feed = read_feed(value);
    if (!feed) return std::unexpected(feed.error());
    return choose_update(*feed, config_.current, config_.platform);
  }

  Result<std::vector<std::uint8_t>> download_and_verify(const UpdateInfo& update) override {
    auto answer =
        http_get(update.url, "application/octet-stream", config_.archive_limits, config_.clock);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status < 200 || answer->status > 299) {
      return fail(
          fmt("`Download request failed with status: {} {}`", answer->status, answer->reason));
    }
    // The version is checked against the signature's trusted comment, so an archive signed for
    // another version is refused even when its signature is good.
    if (auto ok = verify_signature(answer->body, update.signature, config_.pubkey, update.version);
        !ok) {
      return std::unexpected(ok.error());
    }
    // Recorded only after the signature passes, so install gets the signature and version of the
    // archive that was verified.
    verified_ = update;
    return std::move(answer->body);
  }

  Result<void> install(std::vector<std::uint8_t> archive) override {
    // The bundle is the folder holding the executable's bin/, found again on every install.
    auto bundle = running_bundle(config_.executable);
    if (!bundle) return std::unexpected(bundle.error());
    return updater::install(archive, InstallOptions{.bundle = std::move(*bundle),
                                                    .temp_root = config_.temp_root,
                                                    .runner = config_.runner,
                                                    .executable = config_.executable,
                                                    .signature = verified_.signature,
                                                    .version = verified_.version});
  }

 private:
  Config config_;
  // The update whose archive passed last: the administrator step verifies it again.
  UpdateInfo verified_;
};

}  // namespace

Result<Config> read_settings(const nlohmann::json& settings, const Semver& current,
                             const Platform& platform) {
  if (!settings.is_object()) return fail("the updater settings are not an object");
  auto endpoints = settings.find("endpoints");
  // Only the first entry must be a string; any later endpoints are not read.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty() ||
      !endpoints->front().is_string()) {
    return fail("the updater settings have no `endpoints`");
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return fail("the updater settings have no `pubkey`");
  }
  // Fields not set here keep their defaults (limits, runner, clock), and executable and temp_root
  // stay empty.
  Config config;
  config.endpoint = endpoints->front().get<std::string>();
  config.pubkey = pubkey->get<std::string>();
  config.current = current;
  config.platform = platform;
  return config;
}

std::shared_ptr<Updater> make_updater(Config config) {
  return std::make_shared<HttpUpdater>(std::move(config));
}

}  // namespace parlix::shell::updater
