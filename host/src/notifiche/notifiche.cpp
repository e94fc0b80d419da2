// Notifications and the unread count.
#include "notifiche/notifiche.hpp"

#include <utility>

#include "testo/utf8.hpp"

namespace parlix::host::notifiche {

namespace {

constexpr std::string_view SOSTITUTO = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string limita_caratteri(std::string_view testo, std::size_t limite) {
  std::string risultato;
  std::size_t contati = 0;
  while (!testo.empty() && contati < limite) {
    const auto c = utf8::leggi(testo, 0);
    risultato.append(c.valido ? testo.substr(0, c.lunghezza) : SOSTITUTO);
    testo.remove_prefix(c.lunghezza);
    ++contati;
  }
  return risultato;
}

Permesso PERMESSO;

const std::optional<std::string>& Permesso::esito(shell::Notifications& servizio) {
  std::call_once(fatto_, [&] {
    auto stato = servizio.permission_state();
    if (!stato) {
      rifiuto_ = stato.error();
    } else if (*stato != shell::NotificationPermission::Granted) {
      rifiuto_ = NON_AUTORIZZATE;
    }
  });
  return rifiuto_;
}

Result<void> mostra_notifica(App& app, const std::string& titolo, const std::string& testo,
                             const std::optional<std::string>& chat) {
  return mostra_notifica_con(app, PERMESSO, titolo, testo, chat);
}

Result<void> mostra_notifica_con(App& app, Permesso& permesso, const std::string& titolo,
                                 const std::string& testo, const std::optional<std::string>& chat) {
  auto& servizio = app.notifications();
  if (const auto& rifiuto = permesso.esito(servizio)) return shell::fail(*rifiuto);

  shell::NotificationSpec spec;
  spec.title = limita_caratteri(titolo, LIMITE_CARATTERI);
  spec.body = limita_caratteri(testo, LIMITE_CARATTERI);
  // Not limited, but made valid UTF-8 like the texts: the entry travels as a JSON string.
  if (chat) spec.extra.emplace("chat", limita_caratteri(*chat, chat->size()));
  if (auto consegnata = servizio.show(std::move(spec)); !consegnata) {
    return shell::fail("Notifica di sistema: " + consegnata.error());
  }
  return {};
}

Result<void> notifica(App& app, const std::string& titolo, const std::string& testo,
                      const std::optional<std::string>& chat) {
  return mostra_notifica(app, titolo, testo, chat);
}

Result<void> contatore(App& app, Window& finestra, std::uint32_t n) {
  auto errore = [](const std::string& causa) {
    return shell::fail("Aggiornamento del contatore: " + causa);
  };
  const std::optional<std::string> cifre = n > 0 ? std::optional(std::to_string(n)) : std::nullopt;

  if (auto icona = app.tray().by_id(ICONA_TRAY)) {
    auto fatto = icona->set_tooltip("Parlix Chat (" + std::to_string(n) + " non letti)");
    if (fatto) fatto = icona->set_title(cifre);
    if (!fatto) return errore(fatto.error());
  }
  auto badge = n > 0 ? std::optional<std::uint64_t>(n) : std::nullopt;
  if (auto fatto = finestra.set_badge_count(badge); !fatto) return errore(fatto.error());
  return {};
}

}  // namespace parlix::host::notifiche
