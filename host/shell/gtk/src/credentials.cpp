// Credential store: Secret Service items of our own schema, addressed by service and account,
// holding raw bytes.
#include <libsecret/secret.h>

#include "gobj.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {

constexpr const char* kSecretType = "application/octet-stream";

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
