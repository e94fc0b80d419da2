// The command permission table that the context carries: the stock manifests of the shell's
// modules and plugins, and the commands that the one capability grants to the main window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace parlix::context {

// null, boolean, number, text, list or map.
using ValoreScope = nlohmann::json;

struct Permesso {
  std::string identificatore;
  std::vector<std::string> comandi_consentiti;  // bare command names
  std::vector<std::string> comandi_negati;
  std::optional<std::string> descrizione;
  std::optional<std::vector<ValoreScope>> scope_consenti;
  std::optional<std::vector<ValoreScope>> scope_nega;
  std::optional<std::vector<std::string>> piattaforme;  // none: every platform
  std::optional<std::uint64_t> versione;
};

// A reference is a bare identifier of the same manifest ("allow-version") or the manifest key,
// ":" and the identifier ("core:path:default").
struct InsiemePermessi {
  std::string identificatore;
  std::string descrizione;
  std::vector<std::string> permessi;
};

struct ManifestoPermessi {
  std::optional<InsiemePermessi> predefinito;
  std::map<std::string, Permesso> permessi;
  std::map<std::string, InsiemePermessi> insiemi;
  std::optional<nlohmann::json> schema_scope_globale;
};

struct VoceRisolta {
  bool locale = true;                 // execution context: local, or remote with a URL pattern
  std::string modello_remoto;         // URL pattern of a remote context
  std::vector<std::string> finestre;  // glob patterns on the window label
  std::vector<std::string> webview;   // glob patterns on the webview label
  std::optional<std::uint64_t> chiave_scope;

  bool operator==(const VoceRisolta&) const = default;
};

struct ScopeComando {
  std::vector<ValoreScope> consenti;
  std::vector<ValoreScope> nega;
};

using TabellaComandi = std::map<std::string, std::vector<VoceRisolta>, std::less<>>;

// Constant after construction; the shell keeps it behind a mutex held only for a query.
struct TabellaPermessi {
  std::map<std::string, ManifestoPermessi, std::less<>> manifesti;
  TabellaComandi consentiti;  // full command string → entries
  TabellaComandi negati;
  std::map<std::uint64_t, ScopeComando> scope_comandi;
  std::map<std::string, ScopeComando, std::less<>> scope_globali;  // by manifest key
  bool permesso_app = false;  // the program has no manifest for its own commands

  // The entries that let `comando` through for this window, webview and origin; none when the
  // denied table refuses it or nothing matches.
  std::optional<std::vector<VoceRisolta>> consulta(std::string_view comando,
                                                   std::string_view finestra,
                                                   std::string_view webview,
                                                   const shell::PageOrigin& origine) const;

  const ScopeComando* scope(std::uint64_t chiave) const;
  const ScopeComando* scope_globale(std::string_view manifesto) const;
};

// Built in one straight pass from constants. Throws only if a compiled-in window pattern is not
// a valid glob pattern.
TabellaPermessi costruisci_permessi();

// Glob patterns on labels and addresses: "*" any run of characters, "?" any one character,
// "[...]" a class ("[!...]" its complement, "a-z" ranges).
bool glob_valido(std::string_view modello);
bool glob_corrisponde(std::string_view modello, std::string_view testo);

}  // namespace parlix::context
