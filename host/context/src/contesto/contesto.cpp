/*
 * Builds the application context from compiled-in constants alone: a configuration carrying the
 * identity, the front-end folder, the package settings and the settings objects of two plugins,
 * together with the given resource table, the package information with its parsed version, the
 * permission table, the default window icon and the page API scripts. costruisci_contesto is the
 * one entry point; the helpers in the anonymous namespace only assemble the plugin settings. It
 * throws if the compiled-in version text does not parse, and it passes on whatever the permission
 * build throws.
 */
#include "context/contesto.hpp"

#include <stdexcept>
#include <string>

#include "context/impostazioni.hpp"

namespace parlix::context {

ContestoApplicazione::ContestoApplicazione() = default;
ContestoApplicazione::~ContestoApplicazione() = default;
ContestoApplicazione::ContestoApplicazione(ContestoApplicazione&&) noexcept = default;
ContestoApplicazione& ContestoApplicazione::operator=(ContestoApplicazione&&) noexcept = default;

namespace {

// Yields {"desktop": {"schemes": ["parlixchat"]}}, which is stored under the "deep-link" plugin
// key.
nlohmann::json impostazioni_deep_link() {
  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = nlohmann::json::array({"parlixchat"});
  nlohmann::json valore = nlohmann::json::object();
  valore["desktop"] = std::move(desktop);
  return valore;
}

// Yields an object with a one-element "endpoints" array holding the feed pattern, the "pubkey"
// text and {"installMode": "passive"} under "windows"; it is stored under the "updater" key.
nlohmann::json impostazioni_updater() {
  nlohmann::json valore = nlohmann::json::object();
  valore["endpoints"] = nlohmann::json::array({std::string(MODELLO_FEED)});
  valore["pubkey"] = std::string(CHIAVE_PUBBLICA_AGGIORNAMENTI);
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = "passive";
  valore["windows"] = std::move(windows);
  return valore;
}

}  // namespace

// One straight pass over constants: nothing is read from disk, the environment or arguments.
ContestoApplicazione costruisci_contesto(TabellaRisorse tabella) {
  Configurazione conf;
  conf.identita.nome_prodotto = "Parlix Chat";
  conf.identita.versione = "0.19.3";
  conf.identita.identificatore = std::string(IDENTIFICATORE);
  conf.build.cartella_frontend = "../../app/chat/www-desktop";
  conf.pacchetto.attivo = true;
  conf.pacchetto.formati = "all";
  conf.pacchetto.icone = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};
  conf.plugin.emplace("deep-link", impostazioni_deep_link());
  conf.plugin.emplace("updater", impostazioni_updater());

  ContestoApplicazione ctx;
  ctx.configurazione = std::move(conf);
  // The record holds only a key and spans over constant data, so the heap copy refers to the same
  // embedded files.
  ctx.risorse = std::make_unique<TabellaRisorse>(tabella);

  // The configuration keeps the text; the package information only the parsed version. The
  // compiled-in text is valid, so failing here means a broken build.
  const std::string versione = ctx.configurazione.identita.versione;
  // Semver::parse returns an empty optional on malformed text, which the next line turns into a
  // runtime_error.
  auto semver = shell::Semver::parse(versione);
  if (!semver) throw std::runtime_error("versione del pacchetto non valida: " + versione);
  ctx.pacchetto = InfoPacchetto{.nome = "Parlix Chat",
                                .versione = *semver,
                                .autori = "",
                                .descrizione = "Parlix Chat per computer",
                                .nome_pacchetto = "parlix-chat-desktop"};

  // May throw logic_error from the permission build; the context is then never returned.
  ctx.permessi = std::make_unique<TabellaPermessi>(costruisci_permessi());
  ctx.icona_predefinita = icona_finestra_predefinita();
  // Restates the member's default, so the context's page schema stays Semplice, as does the
  // configuration's.
  ctx.schema_pagina = SchemaPagina::Semplice;
  ctx.script_api = script_api_pagina();
  return ctx;
}

}  // namespace parlix::context
