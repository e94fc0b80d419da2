// Bringing the main window forward, and delivering the companion site's sign-in links to
// the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace parlix::host {

// The one window the program makes; every part of the host finds it by this label.
inline constexpr std::string_view FINESTRA_PRINCIPALE = "principale";

// Shows, unminimises and focuses the main window, stopping at the first refused request.
// Callable from any thread; failures go to standard error.
void mostra_finestra(shell::App& app);

// True only for "parlixchat://social/web?s=" followed by 32 lowercase hexadecimal digits.
bool link_accettato(std::string_view testo);

// The script that hands one link to the page's `__parlixLink`, if the page defined it.
std::string script_consegna(std::string_view link);

// For each accepted link, in order: bring the window forward and evaluate the delivery script.
void consegna_link(shell::App& app, std::vector<std::string> link);

// The deep-link listener: each opened URL becomes its serialisation, then `consegna_link`.
void ascolta_link(shell::App& app, const std::vector<shell::Url>& url);

// Delivers the launch links 3 s later, as a timer of the async runtime.
void consegna_link_di_avvio(const shell::AppHandle& app, std::vector<std::string> link);

}  // namespace parlix::host
