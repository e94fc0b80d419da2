#include "diagnostica/diagnostica.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace parlix::host {
namespace {

std::mutex mutex_uscita;
std::function<void(std::string_view)> uscita_sostitutiva;

void scrivi_tutto(const std::string& testo) {
  std::size_t scritti = 0;
  while (scritti < testo.size()) {
    ssize_t n = ::write(STDERR_FILENO, testo.data() + scritti, testo.size() - scritti);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing standard error
    scritti += static_cast<std::size_t>(n);
  }
}

}  // namespace

void scrivi_riga(std::string_view riga) {
  {
    std::lock_guard lock(mutex_uscita);
    if (uscita_sostitutiva) {
      uscita_sostitutiva(riga);
      return;
    }
  }
  std::string testo(riga);
  testo += '\n';
  scrivi_tutto(testo);
}

void scrivi_errore(std::string_view contesto, std::string_view causa) {
  std::string riga(contesto);
  riga += ' ';
  riga += causa;
  scrivi_riga(riga);
}

void sostituisci_uscita(std::function<void(std::string_view)> uscita) {
  std::lock_guard lock(mutex_uscita);
  uscita_sostitutiva = std::move(uscita);
}

}  // namespace parlix::host
