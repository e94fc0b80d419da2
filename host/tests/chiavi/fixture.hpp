// A test application with an empty credential store, and random sources to hand in.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chiavi/chiavi.hpp"
#include "diagnostica/diagnostica.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::chiavi {

struct ConApp {
  std::shared_ptr<shell::prova::ProvaApp> app = shell::prova::app_di_prova();
  shell::prova::ProvaCredentialStore& store = app->credentials_;
  const std::string servizio = app->context().configurazione.identita.identificatore;
};

inline std::vector<std::uint8_t> byte_di(std::string_view s) {
  return {s.begin(), s.end()};
}

// Counts its calls and fails the first `guasti` of them.
struct FonteDiProva {
  int guasti = 0;
  std::shared_ptr<std::atomic<int>> chiamate = std::make_shared<std::atomic<int>>(0);
  FonteCasuale fonte() const {
    return [g = guasti, c = chiamate](std::span<std::uint8_t> b) -> shell::Result<void> {
      if (++*c <= g) return shell::fail("entropia esaurita");
      return entropia_di_sistema(b);
    };
  }
};

// The diagnostic lines written while it lives.
class Righe {
 public:
  Righe() {
    sostituisci_uscita([this](std::string_view riga) {
      std::lock_guard lock(mutex_);
      righe_.emplace_back(riga);
    });
  }
  ~Righe() { sostituisci_uscita(nullptr); }
  std::vector<std::string> tutte() const {
    std::lock_guard lock(mutex_);
    return righe_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> righe_;
};

}  // namespace parlix::host::chiavi
