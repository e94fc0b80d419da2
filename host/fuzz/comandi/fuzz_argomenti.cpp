// Sends the dispatcher any command name and any body. Input: the name up to the first newline,
// then the body, read as the transport reads it for that command.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "comandi/comandi.hpp"
#include "shell/prova/prova.hpp"
#include "shell/request_body.hpp"

using namespace parlix;
using host::App;
using host::Result;

namespace {

// Built once through the static in the entry point and reused by every input, so the backend, its
// window and the handler persist between runs; only operazioni is reset per input.
struct Banco {
  Banco() {
    if (!backend.build(shell::Builder{}, shell::prova::contesto_di_prova(), {})) std::abort();
    shell::WindowBuilder w;
    w.label = "principale";
    if (!backend.app->create_window(w)) std::abort();
    host::Operazioni ops;
    // Each operation stub only bumps operazioni and reports success, so the checks below can count
    // how many host operations one command reached.
    ops.notifica = [this](App&, const std::string&, const std::string&,
                          const std::optional<std::string>&) -> Result<void> { return conta(); };
    ops.contatore = [this](App&, shell::Window&, std::uint32_t) -> Result<void> { return conta(); };
    ops.apri_link = [this](App&, const std::string&) -> Result<void> { return conta(); };
    // Succeeds with the name it was given as the saved path.
    ops.salva_file = [this](App&, const std::string& nome, std::string) -> Result<std::string> {
      conta();
      return nome;
    };
    ops.apri_percorso = [this](App&, const std::string&) -> Result<void> { return conta(); };
    ops.proxy_attuale = [this](App&) -> std::optional<std::string> {
      conta();
      return std::nullopt;
    };
    ops.imposta_proxy =
        [this](App&, const std::optional<std::string>& url) -> Result<std::optional<std::string>> {
      conta();
      return url;
    };
    ops.chiave_archivio = [this](App&) -> Result<std::string> {
      conta();
      return std::string("chiave");
    };
    gestore = host::gestore_comandi(std::move(ops));
  }
  Result<void> conta() {
    ++operazioni;
    return {};
  }
  shell::prova::ProvaBackend backend{std::filesystem::temp_directory_path() / "parlix-fuzz-cmd"};
  shell::CommandHandler gestore;
  int operazioni = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the backend and window are built once, not for every input.
  static Banco banco;
  const std::string ingresso(reinterpret_cast<const char*>(data), size);
  const auto a_capo = ingresso.find('\n');
  shell::InvokeRequest r;
  r.name = ingresso.substr(0, a_capo);
  // Without a newline the whole input is the name and the body is empty; "riavvia" alone gives
  // name "riavvia" and body "".
  const std::string argomenti = a_capo == std::string::npos ? "" : ingresso.substr(a_capo + 1);
  // The body is read with the argument reads that argomenti_comando gives for this name, as the
  // transport reads it.
  r.payload = shell::members_from_body(argomenti, host::argomenti_comando(r.name));
  r.window_label = "principale";
  r.webview_label = "principale";
  r.app = banco.backend.app;
  int risposte = 0;
  // Counts replies only; the success flag and text are ignored.
  r.resolver = shell::Resolver([&](bool, std::string) { ++risposte; });
  const std::string nome = r.name;

  banco.operazioni = 0;
  // Snapshot of restarts, so a recognised "riavvia" can be checked to add exactly one.
  const int riavvii = banco.backend.app->restarts;
  const bool riconosciuto = banco.gestore(r);
  // Pending runtime tasks run before the checks, so deferred replies and operations are counted;
  // registro is emptied so nothing carries into the next input.
  banco.backend.app->runtime_.run_pending();
  banco.backend.app->registro.clear();

  // Unknown names are left unanswered for the shell; known ones get exactly one reply, except
  // the restart, which gets none.
  if (!riconosciuto && (risposte != 0 || banco.operazioni != 0)) std::abort();
  if (riconosciuto && nome == "riavvia") {
    if (risposte != 0 || banco.backend.app->restarts != riavvii + 1) std::abort();
  } else if (riconosciuto && risposte != 1) {
    std::abort();
  }
  // Whatever the name, one command reaches at most one host operation.
  if (banco.operazioni > 1) std::abort();
  return 0;
}
