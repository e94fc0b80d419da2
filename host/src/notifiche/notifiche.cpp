// Notifications and the unread count.
#include "notifiche/notifiche.hpp"

#include <utility>

namespace parlix::host::notifiche {

namespace {

constexpr std::string_view SOSTITUTO = "\xEF\xBF\xBD";  // U+FFFD

// Length of the sequence that starts `b` and whether it is well formed. An ill-formed one is
// its maximal part that could still begin a well-formed sequence (at least one byte), so that
// one damaged character is never counted as several, nor swallows the next.
std::pair<std::size_t, bool> sequenza(std::string_view b) {
  const auto c = static_cast<std::uint8_t>(b[0]);
  if (c < 0x80) return {1, true};
  std::size_t seguenti = 0;
  std::uint8_t min = 0x80, max = 0xBF;  // range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    seguenti = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    seguenti = 2;
    if (c == 0xE0) min = 0xA0;
    if (c == 0xED) max = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    seguenti = 3;
    if (c == 0xF0) min = 0x90;
    if (c == 0xF4) max = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= seguenti; ++k) {
    if (k >= b.size()) return {k, false};
    const auto d = static_cast<std::uint8_t>(b[k]);
    const bool ammesso = k == 1 ? d >= min && d <= max : (d & 0xC0) == 0x80;
    if (!ammesso) return {k, false};
  }
  return {seguenti + 1, true};
}

}  // namespace

std::string limita_caratteri(std::string_view testo, std::size_t limite) {
  std::string risultato;
  std::size_t contati = 0;
  while (!testo.empty() && contati < limite) {
    const auto [lunghezza, valida] = sequenza(testo);
    risultato.append(valida ? testo.substr(0, lunghezza) : SOSTITUTO);
    testo.remove_prefix(lunghezza);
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
