// The application context: everything the shell must know about this application before
// the application exists, fixed when the executable is built.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/permessi.hpp"
#include "context/risorse.hpp"
#include "shell/semver.hpp"

namespace parlix::context {

struct Identita {
  std::string nome_prodotto;
  std::string versione;
  std::string identificatore;
  std::optional<std::string> eseguibile_principale;
  std::optional<std::string> schema_configurazione;
};

enum class SchemaPagina { Semplice, Isolamento };

struct ImpostazioniApp {
  bool oggetto_api_globale = true;
  // No window of the shell's own, no status-bar icon and no policy of the configuration.
  std::vector<std::string> finestre;
  bool icona_tray = false;
  std::optional<std::string> csp;
  std::optional<std::string> csp_sviluppo;
  bool blocca_modifica_csp = false;
  bool congela_prototipi = false;
  bool protocollo_file = false;
  std::vector<std::string> percorsi_protocollo_file;
  SchemaPagina schema_pagina = SchemaPagina::Semplice;
  std::vector<std::string> capacita;
  std::map<std::string, std::string> intestazioni;
  bool api_private_macos = false;
};

struct ImpostazioniBuild {
  std::string cartella_frontend;
  std::optional<std::string> url_sviluppo;
};

struct ImpostazioniPacchetto {
  bool attivo = true;
  std::string formati;  // "all"
  std::vector<std::string> icone;
};

struct Configurazione {
  Identita identita;
  ImpostazioniApp app;
  ImpostazioniBuild build;
  ImpostazioniPacchetto pacchetto;
  std::unordered_map<std::string, nlohmann::json> plugin;
};

struct InfoPacchetto {
  std::string nome;
  shell::Semver versione;
  std::string autori;
  std::string descrizione;
  std::string nome_pacchetto;
};

struct IconaRgba {
  std::span<const std::uint8_t> rgba;
  std::uint32_t larghezza = 0, altezza = 0;
};

struct ContestoApplicazione {
  ContestoApplicazione();
  ~ContestoApplicazione();
  ContestoApplicazione(ContestoApplicazione&&) noexcept;
  ContestoApplicazione& operator=(ContestoApplicazione&&) noexcept;

  Configurazione configurazione;
  InfoPacchetto pacchetto;
  std::unique_ptr<TabellaRisorse> risorse;  // the file provider
  std::optional<IconaRgba> icona_predefinita;
  std::optional<IconaRgba> icona_app;
  std::optional<IconaRgba> icona_tray;
  SchemaPagina schema_pagina = SchemaPagina::Semplice;
  std::unique_ptr<TabellaPermessi> permessi;
  std::array<std::string_view, 6> script_api;  // injected in this order, top frame only
};

ContestoApplicazione costruisci_contesto(TabellaRisorse tabella);

// The 32 x 32 RGBA default window icon, constant data.
IconaRgba icona_finestra_predefinita();
// The six page API scripts, constant data.
std::array<std::string_view, 6> script_api_pagina();

}  // namespace parlix::context
