// The stored proxy address: checked and normalised for the page, kept in "proxy.txt" in the
// configuration folder with its password in the credential store. Nothing in the host ever
// connects through it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace parlix::host::proxy {

// The credential store account (under the application identifier) of the proxy password.
inline constexpr std::string_view ACCOUNT_PASSWORD = "proxy-password";

// A normalised address, none for a blank text, or the text that says what is wrong.
shell::Result<std::optional<std::string>> valida_proxy(std::string_view testo);

// The address with its password, if it has one, shown as "•••".
std::string maschera_password(std::string_view indirizzo);

shell::Result<std::filesystem::path> percorso_proxy(shell::App& app);

// Stores (or with none or a blank text clears) the address; gives it masked.
shell::Result<std::optional<std::string>> imposta_proxy(shell::App& app,
                                                        const std::optional<std::string>& url);

// The stored address, masked; none when there is none or it cannot be read.
std::optional<std::string> proxy_attuale(shell::App& app);

}  // namespace parlix::host::proxy
