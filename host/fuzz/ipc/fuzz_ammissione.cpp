// Drives the admit rule with any command string, labels, origin and arguments. Input: one flag
// byte (bit 0 local page, bit 1 the main window, bit 2 raw bytes instead of JSON), then the
// command string up to the first newline, then the arguments.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/invoke.hpp"
#include "shell/prova/prova.hpp"

using namespace parlix;

namespace {

struct Banco {
  Banco() {
    if (!backend.build(shell::Builder{}, shell::prova::contesto_di_prova(), {})) std::abort();
    shell::WindowBuilder w;
    w.label = "principale";
    if (!backend.app->create_window(w)) std::abort();
    invoker = shell::make_invoker(backend.app->context(), [this](shell::InvokeRequest& r) {
      ++al_gestore;
      if (r.name != "versione") return false;
      r.resolver.resolve("0.19.3");
      return true;
    });
  }
  shell::prova::ProvaBackend backend{std::filesystem::temp_directory_path() / "parlix-fuzz-ipc"};
  std::unique_ptr<shell::Invoker> invoker;
  int al_gestore = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Banco banco;
  if (size == 0) return 0;
  const std::uint8_t flag = data[0];
  const std::string resto(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto a_capo = resto.find('\n');
  const std::string nome = resto.substr(0, a_capo);
  const std::string argomenti = a_capo == std::string::npos ? "" : resto.substr(a_capo + 1);

  shell::InvokeRequest r;
  r.name = nome;
  if (flag & 4) {
    r.payload = std::vector<std::uint8_t>(argomenti.begin(), argomenti.end());
  } else {
    auto json = nlohmann::json::parse(argomenti, nullptr, false);
    r.payload = json.is_discarded() ? nlohmann::json::object() : std::move(json);
  }
  r.window_label = (flag & 2) ? "principale" : nome;
  r.webview_label = r.window_label;
  r.app = banco.backend.app;
  int risposte = 0;
  std::string testo;
  r.resolver = shell::Resolver([&](bool, std::string t) {
    ++risposte;
    testo = std::move(t);
  });
  const shell::PageOrigin origine{(flag & 1) != 0, (flag & 1) ? "" : "https://fuori.example/"};
  const auto tabella = banco.backend.app->context().permessi->consulta(nome, r.window_label,
                                                                       r.webview_label, origine);

  banco.al_gestore = 0;
  banco.invoker->handle(std::move(r), origine);
  banco.backend.app->registro.clear();

  const bool plugin = nome.starts_with("plugin:");
  // Every call is answered once; only bare names from the local page reach the host.
  if (risposte != 1) std::abort();
  if (banco.al_gestore != 0 && (plugin || !origine.local)) std::abort();
  if ((plugin || !origine.local) && !tabella && nome != shell::kChannelDataCommand &&
      testo != nlohmann::json("Command " + nome + " not allowed by ACL")
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    std::abort();
  }
  return 0;
}
