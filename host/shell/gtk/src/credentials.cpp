// Credential store: Secret Service items of our own schema, addressed by service and account,
// holding raw bytes.
#include <libsecret/secret.h>

#include <chrono>
#include <string_view>

#include "gobj.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {

constexpr const char* kSecretType = "application/octet-stream";

// How long the Secret Service has to answer before the store counts as unavailable. A service
// that the bus starts on demand but that never answers would otherwise hold every call for the
// bus's own activation limit (25 s) and more. A cold keyring daemon answers well within it.
constexpr std::chrono::milliseconds kSecretServiceAnswer{5000};

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
constexpr const char* kWhatToStart =
    "start a keychain service for the session: gnome-keyring (gnome-keyring-daemon "
    "--components=secrets), KeePassXC with its Secret Service integration, or KWallet's Secret "
    "Service bridge";

CredentialError unavailable(const std::string& cause) {
  return CredentialError{CredentialError::Kind::Unavailable, cause + "; " + kWhatToStart};
}

// Whether a Secret Service answers on the session bus within kSecretServiceAnswer. libsecret's
// own calls then run unbounded, as they must: an unlock prompt waits for the user. Any answer
// of the service, an error included, counts; only its absence is judged here.
CredentialResult<void> secret_service_answers() {
  GErrorBox error;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus)
    return std::unexpected(
        unavailable("no session bus, so no Secret Service (" + error.message() + ")"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kSecretServiceName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kSecretServiceAnswer.count()), nullptr,
      error.out());
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  const GError* e = error.get();
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return std::unexpected(unavailable(std::string("the Secret Service (") + kSecretServiceName +
                                       ") did not answer within " +
                                       std::to_string(kSecretServiceAnswer.count() / 1000) + " s"));
  GString_ remote(g_dbus_error_get_remote_error(e));
  std::string_view name = remote.get() ? remote.get() : "";
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      name.starts_with("org.freedesktop.DBus.Error.Spawn."))
    return std::unexpected(unavailable(std::string("no Secret Service (") + kSecretServiceName +
                                       ") on the session bus"));
  return {};  // the service answered, if only with an error of its own
}

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(const std::string& schema_name, std::string service, std::string account)
      : schema_name_(schema_name), service_(std::move(service)), account_(std::move(account)) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  CredentialResult<std::vector<std::uint8_t>> get_secret() override {
    if (auto answers = secret_service_answers(); !answers) return std::unexpected(answers.error());
    GErrorBox error;
    SecretValue* value =
        secret_password_lookup_binary_sync(&schema_, nullptr, error.out(), "service",
                                           service_.c_str(), "account", account_.c_str(), nullptr);
    if (error) return std::unexpected(other(error));
    if (!value)
      return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such item"});
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::vector<std::uint8_t> secret(data, data + length);
    secret_value_unref(value);
    return secret;
  }

  CredentialResult<void> set_secret(std::span<const std::uint8_t> secret) override {
    if (auto answers = secret_service_answers(); !answers) return answers;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), kSecretType);
    std::string label = service_ + " (" + account_ + ")";
    GErrorBox error;
    gboolean stored = secret_password_store_binary_sync(
        &schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, error.out(), "service",
        service_.c_str(), "account", account_.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) return std::unexpected(other(error));
    return {};
  }

  CredentialResult<void> remove() override {
    if (auto answers = secret_service_answers(); !answers) return answers;
    GErrorBox error;
    gboolean removed =
        secret_password_clear_sync(&schema_, nullptr, error.out(), "service", service_.c_str(),
                                   "account", account_.c_str(), nullptr);
    if (error) return std::unexpected(other(error));
    if (!removed)
      return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such item"});
    return {};
  }

 private:
  static CredentialError other(const GErrorBox& error) {
    return CredentialError{CredentialError::Kind::Other,
                           error.message("the secret service failed")};
  }

  std::string schema_name_;
  std::string service_;
  std::string account_;
  SecretSchema schema_{};
};

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::string identifier)
    : schema_name_(identifier + ".Credential") {}

CredentialResult<std::unique_ptr<CredentialEntry>> SecretCredentialStore::entry(
    const std::string& service, const std::string& account) {
  return std::make_unique<SecretEntry>(schema_name_, service, account);
}

}  // namespace parlix::shell::gtk
