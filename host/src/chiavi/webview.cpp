// The web engine's side: the WebCrypto master key and the background tuning of the webview.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "chiavi/chiavi.hpp"
#include "context/contesto.hpp"
#include "diagnostica/diagnostica.hpp"

namespace parlix::host::chiavi {

namespace {

// getentropy fails only when the kernel cannot give randomness at all; a few attempts cover a
// passing fault, and beyond them there is no safe key to hand the engine.
constexpr int TENTATIVI_CASUALI = 3;

ChiaveMaster nuova_chiave(const FonteCasuale& fonte) {
  ChiaveMaster chiave;
  for (int i = 0; i < TENTATIVI_CASUALI; ++i) {
    auto fatto = fonte(chiave);
    if (fatto) return chiave;
    scrivi_errore("Chiave WebCrypto:", fatto.error());
  }
  std::abort();
}

ChiaveMaster leggi_o_crea(App& app, const FonteCasuale& fonte) {
  auto voce =
      app.credentials().entry(app.context().configurazione.identita.identificatore, ACCOUNT_MASTER);
  if (voce) {
    auto letto = (*voce)->get_secret();
    ChiaveMaster chiave;
    if (letto && letto->size() == chiave.size()) {
      std::copy(letto->begin(), letto->end(), chiave.begin());
      return chiave;
    }
  }

  const ChiaveMaster chiave = nuova_chiave(fonte);
  std::optional<std::string> errore;
  if (!voce) {
    errore = voce.error().text;
  } else if (auto salvata = (*voce)->set_secret(chiave); !salvata) {
    errore = salvata.error().text;
  }
  // The key still serves this process; the next one makes another.
  if (errore) scrivi_errore("Chiave WebCrypto non salvata nel Portachiavi:", *errore);
  return chiave;
}

std::string vero_falso(bool valore) {
  return valore ? "true" : "false";
}

}  // namespace

CellaChiave CHIAVE;

const ChiaveMaster& CellaChiave::ottieni(const std::function<ChiaveMaster()>& riempi) {
  std::call_once(fatto_, [&] { chiave_ = riempi(); });
  return chiave_;
}

ChiaveMaster chiave_master_webcrypto(App& app) {
  return chiave_master_webcrypto_con(app, CHIAVE, entropia_di_sistema);
}

ChiaveMaster chiave_master_webcrypto_con(App& app, CellaChiave& cella, const FonteCasuale& fonte) {
  return cella.ottieni([&] { return leggi_o_crea(app, fonte); });
}

void ascolto_in_secondo_piano(const shell::AppHandle& app, shell::NativeWebview* webview) {
  if (webview == nullptr) return;

  if (!webview->has_navigation_delegate()) {
    scrivi_riga("Chiave WebCrypto: nessun delegato di navigazione");
  } else {
    // The application owns its windows, so it outlives the webview that asks.
    const bool aggiunto = webview->add_master_key_method([a = app.get()] {
      const ChiaveMaster chiave = chiave_master_webcrypto(*a);
      return std::vector<std::uint8_t>(chiave.begin(), chiave.end());
    });
    webview->reassign_navigation_delegate();
    scrivi_riga("Chiave WebCrypto per la WebView: " + vero_falso(aggiunto));
  }

  if (!webview->has_preferences()) return;
  using enum shell::BackgroundPreference;
  auto spegni = [webview](shell::BackgroundPreference p) {
    if (!webview->responds_to(p)) return false;
    webview->disable(p);
    return true;
  };
  const bool sospensione = spegni(PageVisibilityBasedProcessSuppression);
  const bool timer = spegni(HiddenPageDomTimerThrottling);
  const bool crescita = spegni(HiddenPageDomTimerThrottlingAutoIncreases);
  scrivi_riga("WebView in secondo piano: sospensione " + vero_falso(sospensione) + ", timer " +
              vero_falso(timer) + "/" + vero_falso(crescita));
}

}  // namespace parlix::host::chiavi
