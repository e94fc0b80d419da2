// The access query: the denied table first, then the allowed entries that fit the caller.
#include <algorithm>

#include "context/permessi.hpp"

namespace parlix::context {

namespace {

// A local page matches only local entries, and a remote page only remote entries whose URL pattern
// globs its URL; the two kinds never cross.
bool contesto_corrisponde(const VoceRisolta& voce, const shell::PageOrigin& origine) {
  if (origine.local) return voce.locale;
  return !voce.locale && glob_corrisponde(voce.modello_remoto, origine.url);
}

// An empty pattern list matches nothing, so an entry with no webview and no window patterns is
// never kept.
bool uno_corrisponde(const std::vector<std::string>& modelli, std::string_view etichetta) {
  return std::ranges::any_of(modelli,
                             [&](const std::string& m) { return glob_corrisponde(m, etichetta); });
}

}  // namespace

std::optional<std::vector<VoceRisolta>> TabellaPermessi::consulta(
    std::string_view comando, std::string_view finestra, std::string_view webview,
    const shell::PageOrigin& origine) const {
  // The deny step ignores labels: a denied command stays denied in every window.
  if (auto negato = negati.find(comando); negato != negati.end()) {
    if (std::ranges::any_of(negato->second, [&](const VoceRisolta& v) {
          return contesto_corrisponde(v, origine);
        })) {
      return std::nullopt;
    }
  }
  auto voci = consentiti.find(comando);
  if (voci == consentiti.end()) return std::nullopt;
  // Copies are returned, so the caller's result stays valid apart from the table.
  std::vector<VoceRisolta> tenute;
  for (const VoceRisolta& v : voci->second) {
    // A label match on either the webview or the window is enough; the execution context must
    // match as well.
    if (contesto_corrisponde(v, origine) &&
        (uno_corrisponde(v.webview, webview) || uno_corrisponde(v.finestre, finestra))) {
      tenute.push_back(v);
    }
  }
  // An empty result and an unknown command both give nullopt, so the caller sees a single refusal.
  if (tenute.empty()) return std::nullopt;
  return tenute;
}

// Null for a key that no entry has; scope_globale below follows the same rule for manifest keys.
const ScopeComando* TabellaPermessi::scope(std::uint64_t chiave) const {
  auto it = scope_comandi.find(chiave);
  return it == scope_comandi.end() ? nullptr : &it->second;
}

const ScopeComando* TabellaPermessi::scope_globale(std::string_view manifesto) const {
  auto it = scope_globali.find(manifesto);
  return it == scope_globali.end() ? nullptr : &it->second;
}

}  // namespace parlix::context
