// The two secrets the host keeps in the user's credential store: the archive key that the page
// imports for its core, and the master key with which the web engine wraps the WebCrypto keys
// the page persists. Also the background tuning of the main webview.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "shell/app.hpp"

namespace parlix::host::chiavi {

using shell::App;
using shell::Result;

inline constexpr const char* ACCOUNT_ARCHIVIO = "archivio-chat";
inline constexpr const char* ACCOUNT_MASTER = "webcrypto-master";

inline constexpr const char* PORTACHIAVI_NON_DISPONIBILE =
    "Accesso al portachiavi non disponibile.";
inline constexpr const char* ACCESSO_NON_RIUSCITO =
    "Accesso alla chiave dell\u2019archivio non riuscito.";
inline constexpr const char* GENERAZIONE_NON_RIUSCITA =
    "Generazione della chiave dell\u2019archivio non riuscita.";
// Context of the one line on standard error when no keychain service answers: the page's
// text says only that the key could not be had, this line says why and what to start.
inline constexpr const char* CONTESTO_SENZA_PORTACHIAVI = "Chiave dell\u2019archivio:";

// Fills the buffer with random bytes or gives the cause of the failure. The host uses the
// system's getentropy; tests hand in sources that fail.
using FonteCasuale = std::function<Result<void>(std::span<std::uint8_t>)>;
Result<void> entropia_di_sistema(std::span<std::uint8_t> buffer);

// A lock that guards no data and remembers, for the rest of the process, that a holder left
// it while an exception was unwinding: whatever that holder was doing to the store may be
// half done, so nobody touches the archive key again.
class Accesso {
 public:
  class Presa {
   public:
    explicit Presa(Accesso& accesso);
    ~Presa();
    Presa(const Presa&) = delete;
    Presa& operator=(const Presa&) = delete;
    bool segnato() const { return accesso_.segnato_; }

   private:
    Accesso& accesso_;
    std::unique_lock<std::mutex> lock_;
    int eccezioni_;
  };

 private:
  std::mutex mutex_;
  bool segnato_ = false;  // guarded by mutex_
};

// Held for the whole of every archive-key call, so that looking the key up and creating it
// form one step.
extern Accesso ACCESSO;

// The host command: the text of the "archivio-chat" item, created once from 32 random bytes
// as 44 characters of standard Base64. Never replaced or deleted; read again at every call.
Result<std::string> chiave_archivio(App& app);
// The same with a lock and a random source of the caller's (tests).
Result<std::string> chiave_archivio_con(App& app, Accesso& accesso, const FonteCasuale& fonte);

using ChiaveMaster = std::array<std::uint8_t, 16>;

// A cell filled once with the master key; concurrent first callers wait for the filling.
class CellaChiave {
 public:
  const ChiaveMaster& ottieni(const std::function<ChiaveMaster()>& riempi);

 private:
  std::once_flag fatto_;
  ChiaveMaster chiave_{};
};

extern CellaChiave CHIAVE;

// The 16 bytes of the "webcrypto-master" item, made anew (and stored if possible) when the
// item is missing, unreadable or of another length. Never fails: a random source that keeps
// failing ends the process, because a key that did not come from it must never be used.
ChiaveMaster chiave_master_webcrypto(App& app);
// The same with a cell and a random source of the caller's (tests).
ChiaveMaster chiave_master_webcrypto_con(App& app, CellaChiave& cella, const FonteCasuale& fonte);

// Installs the master-key answer on the webview's navigation delegate and keeps a hidden page
// running at full pace. Main thread, once at start-up.
void ascolto_in_secondo_piano(const shell::AppHandle& app, shell::NativeWebview* webview);

}  // namespace parlix::host::chiavi
