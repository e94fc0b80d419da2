// External links and the web policy: the main webview shows only the app origin; addresses of
// the four external schemes leave through the system opener, everything else goes nowhere.
#pragma once

#include <string>

#include "shell/app.hpp"

namespace parlix::host::collegamenti {

// The single gate to the system opener for addresses.
shell::Result<void> apri_url_esterno(shell::App& app, const shell::Url& url);

// The host command: an absolute address from the page, opened outside.
shell::Result<void> apri_link(shell::App& app, const std::string& url);

// True when the webview may load the address (the app origin); otherwise the navigation is
// cancelled, and an external address is opened outside instead.
bool gestisci_navigazione(shell::App& app, const shell::Url& url);

// The policies the main window is built with. They hold the application weakly: the window
// they belong to is owned by it.
shell::NavigationPolicy politica_navigazione(const shell::AppHandle& app);
shell::NewWindowPolicy politica_nuove_finestre(const shell::AppHandle& app);
shell::PermissionPolicy politica_permessi();

}  // namespace parlix::host::collegamenti
