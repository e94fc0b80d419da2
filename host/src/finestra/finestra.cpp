#include "finestra/finestra.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "diagnostica/diagnostica.hpp"

namespace parlix::host {
namespace {

constexpr std::string_view PREFISSO_ACCESSO = "parlixchat://social/web?s=";
constexpr std::size_t LUNGHEZZA_ACCESSO = 58;

}  // namespace

void mostra_finestra(shell::App& app) {
  auto finestra = app.window(FINESTRA_PRINCIPALE);
  if (!finestra) return;
  auto esito = finestra->show();
  if (esito) esito = finestra->unminimize();
  if (esito) esito = finestra->set_focus();
  if (!esito) scrivi_errore("Apertura della finestra:", esito.error());
}

bool link_accettato(std::string_view testo) {
  if (!testo.starts_with(PREFISSO_ACCESSO)) return false;
  if (testo.size() != LUNGHEZZA_ACCESSO) return false;
  for (char c : testo.substr(PREFISSO_ACCESSO.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string script_consegna(std::string_view link) {
  return "window.__parlixLink && window.__parlixLink(" + nlohmann::json(std::string(link)).dump() +
         ")";
}

void consegna_link(shell::App& app, std::vector<std::string> link) {
  for (const auto& testo : link) {
    if (!link_accettato(testo)) continue;
    mostra_finestra(app);
    auto finestra = app.window(FINESTRA_PRINCIPALE);
    if (!finestra) continue;
    if (auto esito = finestra->eval(script_consegna(testo)); !esito) {
      scrivi_errore("Link alla pagina:", esito.error());
    }
  }
}

void ascolta_link(shell::App& app, const std::vector<shell::Url>& url) {
  std::vector<std::string> testi;
  testi.reserve(url.size());
  for (const auto& u : url) testi.push_back(u.href());
  consegna_link(app, std::move(testi));
}

void consegna_link_di_avvio(const shell::AppHandle& app, std::vector<std::string> link) {
  std::weak_ptr<shell::App> debole = app;
  app->runtime().spawn_after(std::chrono::seconds(3), [debole, link = std::move(link)]() mutable {
    if (auto app = debole.lock()) consegna_link(*app, std::move(link));
  });
}

}  // namespace parlix::host
