/*
 * Decides where an address goes. The main webview may load only the app origin; addresses with the
 * tel, http, https or mailto schemes are handed to the system opener, and the rest are dropped.
 * Both navigations and new-window requests pass through gestisci_navigazione, so no second window
 * ever opens, and an external link is opened outside while the webview stays put.
 */
#include "collegamenti/collegamenti.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "context/impostazioni.hpp"

namespace parlix::host::collegamenti {

using shell::fail;
using shell::Result;

namespace {

bool schema_esterno(std::string_view schema) {
  constexpr std::array<std::string_view, 4> esterni = {"tel", "http", "https", "mailto"};
  return std::ranges::find(esterni, schema) != esterni.end();
}

// Both forms of the app origin, never with an explicit port.
bool origine_app(const shell::Url& url) {
  // Any explicit port rejects the address, even one equal to the scheme's default.
  if (url.port()) return false;
  if (url.scheme() == context::SCHEMA_APP) return url.host() == "localhost";
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  const std::string_view host = url.host();
  // The length test, together with the two affix tests, leaves exactly one host: the scheme name
  // directly followed by ".localhost", with nothing in between.
  return host.size() == context::SCHEMA_APP.size() + std::string_view(".localhost").size() &&
         host.starts_with(context::SCHEMA_APP) && host.ends_with(".localhost");
}

void scrivi_riga(const std::string& testo) {
  const std::string riga = testo + "\n";
  std::fwrite(riga.data(), 1, riga.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<void> apri_url_esterno(shell::App& app, const shell::Url& url) {
  if (!schema_esterno(url.scheme())) return fail("Schema del collegamento non consentito.");
  if (auto aperto = app.opener().open_url(url.href()); !aperto)
    return fail("Apertura del collegamento: " + aperto.error());
  return {};
}

Result<void> apri_link(shell::App& app, const std::string& url) {
  const auto analizzato = shell::Url::parse(url);
  if (!analizzato) return fail("Collegamento non valido.");
  return apri_url_esterno(app, *analizzato);
}

bool gestisci_navigazione(shell::App& app, const shell::Url& url) {
  if (origine_app(url)) return true;
  if (schema_esterno(url.scheme())) {
    // The answer is false whether or not the opener succeeded. No caller receives its error, so it
    // goes to standard error.
    if (auto aperto = apri_url_esterno(app, url); !aperto) scrivi_riga(aperto.error());
  }
  return false;
}

shell::NavigationPolicy politica_navigazione(const shell::AppHandle& app) {
  return [debole = std::weak_ptr(app)](const shell::Url& url) {
    const auto app = debole.lock();
    // Once the application is gone, every navigation is refused.
    return app ? gestisci_navigazione(*app, url) : false;
  };
}

shell::NewWindowPolicy politica_nuove_finestre(const shell::AppHandle& app) {
  return [debole = std::weak_ptr(app)](const shell::Url& url, const shell::WindowFeatures&) {
    if (const auto app = debole.lock()) gestisci_navigazione(*app, url);
    // Always denied. An allowed address is opened outside instead of in a new window.
    return shell::NewWindowAnswer::Deny;
  };
}

shell::PermissionPolicy politica_permessi() {
  return [](shell::PermissionKind tipo) {
    // Only microphone and camera are granted outright. Every other kind is left to the engine's
    // default answer.
    return tipo == shell::PermissionKind::Microphone || tipo == shell::PermissionKind::Camera
               ? shell::PermissionAnswer::Allow
               : shell::PermissionAnswer::Default;
  };
}

}  // namespace parlix::host::collegamenti
