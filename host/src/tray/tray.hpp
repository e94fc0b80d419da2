// The status-bar icon and its menu: the way back to a hidden window, launch at login, a
// manual update check and quitting.
#pragma once

#include <memory>
#include <string_view>

#include "shell/app.hpp"

namespace parlix::host {

inline constexpr std::string_view ID_TRAY = "parlix-chat";

// Makes the icon and its menu once; gives the `aggiornamenti` item whose text the update flow
// changes, or the shell's error (nothing is shown then).
shell::Result<std::shared_ptr<shell::MenuItem>> crea_tray(const shell::AppHandle& app);

// Flips launch at login from a fresh query and sets the item's mark from another.
void cambia_autostart(shell::App& app, shell::MenuItem& avvio);

}  // namespace parlix::host
