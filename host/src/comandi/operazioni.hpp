// The bodies of the host commands, as the dispatcher reaches them. Start-up binds each to its
// module; tests bind stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace parlix::host {

using shell::App;
using shell::Result;
using shell::Window;

struct Operazioni {
  std::function<Result<void>(App&, const std::string& titolo, const std::string& testo,
                             const std::optional<std::string>& chat)>
      notifica;
  std::function<Result<void>(App&, Window& finestra, std::uint32_t n)> contatore;
  std::function<Result<void>(App&, const std::string& url)> apri_link;
  std::function<Result<std::string>(App&, const std::string& nome, std::string b64)> salva_file;
  std::function<Result<void>(App&, const std::string& percorso)> apri_percorso;
  std::function<std::optional<std::string>(App&)> proxy_attuale;
  std::function<Result<std::optional<std::string>>(App&, const std::optional<std::string>& url)>
      imposta_proxy;
  std::function<Result<std::string>(App&)> chiave_archivio;
};

}  // namespace parlix::host
