// System notifications for the page and the update flow, and the unread count on the
// status-bar icon and the application's badge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace parlix::host::notifiche {

using shell::App;
using shell::Result;
using shell::Window;

inline constexpr std::size_t LIMITE_CARATTERI = 200;
inline constexpr const char* ICONA_TRAY = "parlix-chat";
inline constexpr const char* NON_AUTORIZZATE = "Notifiche di sistema non autorizzate.";

// The first `limite` Unicode scalar values of `testo`, with nothing appended. Bytes that are
// not well-formed UTF-8 become U+FFFD, one for each maximal ill-formed part, and count as one
// character each: the notification service takes only valid UTF-8.
std::string limita_caratteri(std::string_view testo, std::size_t limite);

// The outcome of the notification-permission query, asked once per process: the first caller
// runs the query while concurrent first callers wait; later callers read the stored outcome.
class Permesso {
 public:
  // Empty when permitted, otherwise the answer every call gives.
  const std::optional<std::string>& esito(shell::Notifications& servizio);

 private:
  std::once_flag fatto_;
  std::optional<std::string> rifiuto_;
};

extern Permesso PERMESSO;

// Posts one notification: title and body limited to 200 characters, and the extra entry
// "chat" (a JSON string) only when a chat id is given. Does not wait for it to appear.
Result<void> mostra_notifica(App& app, const std::string& titolo, const std::string& testo,
                             const std::optional<std::string>& chat);
// The same with a permission cell of the caller's (tests).
Result<void> mostra_notifica_con(App& app, Permesso& permesso, const std::string& titolo,
                                 const std::string& testo, const std::optional<std::string>& chat);

// Host command bodies.
Result<void> notifica(App& app, const std::string& titolo, const std::string& testo,
                      const std::optional<std::string>& chat);
// Writes the unread count afresh: tooltip and title of the status-bar icon (when there is
// one), then the badge through the calling window. The first failure stops the later steps.
Result<void> contatore(App& app, Window& finestra, std::uint32_t n);

}  // namespace parlix::host::notifiche
