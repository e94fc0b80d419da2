// The floor for the page's host commands: the least WebKitGTK program that takes the page's
// POST and reads the body on its main thread (into a buffer of the length the page announces).
// It answers `versione` there at once, and decodes and writes any other command's attachment on
// a thread of its own, with the host's own save. Like the test build of the program it
// evaluates lines of JavaScript read from PARLIX_COLLAUDO_FD, so that one driver runs both.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "allegati/allegati.hpp"
#include "control_channel.hpp"
#include "shell/prova/prova.hpp"
#include "webkit_nudo.hpp"

namespace {

constexpr const char* kPagina =
    "<!doctype html><meta charset=utf-8><title>Parlix Chat</title><div id=app><p>nudo</p></div>";

constexpr const char* kPonte = R"((function () {
  const invoke = (cmd, args) => {
    const corpo = JSON.stringify(args ?? {});
    return fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Lunghezza": String(corpo.length) },
      body: corpo,
    }).then((r) => r.text().then((t) => (r.status === 200 ? JSON.parse(t) : Promise.reject(JSON.parse(t)))));
  };
  Object.defineProperty(window, "__PARLIX_INTERNI__", { value: Object.freeze({ invoke }) });
})();)";

void pagina(WebKitURISchemeRequest* request, gpointer) {
  parlix::bench::rispondi(request, 200, kPagina, "text/html");
}

// The value of `"chiave":"` up to the next quote: Base64 and plain names carry no escapes.
std::string testo_di(const std::string& corpo, const std::string& chiave) {
  const std::string segno = "\"" + chiave + "\":\"";
  const auto inizio = corpo.find(segno);
  if (inizio == std::string::npos) return {};
  const auto da = inizio + segno.size();
  return corpo.substr(da, corpo.find('"', da) - da);
}

// The host's save asks an application only for the desktop's download folder.
const std::shared_ptr<parlix::shell::App> app = parlix::shell::prova::app_di_prova();

void comando(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* intestazioni = webkit_uri_scheme_request_get_http_headers(request);
  const char* lunghezza = soup_message_headers_get_one(intestazioni, "X-Lunghezza");
  std::string corpo;
  if (GInputStream* flusso = webkit_uri_scheme_request_get_http_body(request)) {
    corpo.resize_and_overwrite(
        lunghezza ? std::strtoull(lunghezza, nullptr, 10) : 0, [flusso](char* p, std::size_t n) {
          std::size_t fatti = 0;
          gssize letti;
          while (fatti < n &&
                 (letti = g_input_stream_read(flusso, p + fatti, n - fatti, nullptr, nullptr)) > 0)
            fatti += static_cast<std::size_t>(letti);
          return fatti;
        });
    g_object_unref(flusso);
  }
  if (g_strcmp0(webkit_uri_scheme_request_get_path(request), "/versione") == 0) {
    parlix::bench::rispondi(request, 200, "\"0.19.3\"", "application/json");
    return;
  }
  g_object_ref(request);
  // Only the reading is done here; the rest on the thread.
  std::thread([request, corpo = std::move(corpo)]() mutable {
    const std::string nome = testo_di(corpo, "nome");
    // The Base64 text keeps the body's storage, as in the host.
    const std::string segno = "\"b64\":\"";
    corpo.erase(0, corpo.find(segno) + segno.size());
    corpo.resize(corpo.find('"'));
    std::string b64 = std::move(corpo);
    auto esito = parlix::host::allegati::salva_file(*app, nome, std::move(b64));
    auto* risposta = new std::pair<WebKitURISchemeRequest*, std::string>(
        request, esito ? "\"" + *esito + "\"" : "\"" + esito.error() + "\"");
    g_idle_add(
        [](gpointer dati) -> gboolean {
          auto* r = static_cast<std::pair<WebKitURISchemeRequest*, std::string>*>(dati);
          parlix::bench::rispondi(r->first, 200, std::move(r->second), "application/json");
          g_object_unref(r->first);
          delete r;
          return G_SOURCE_REMOVE;
        },
        risposta);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebView* vista = parlix::bench::finestra_nuda(kPonte, pagina, comando);
  std::unique_ptr<parlix::shell::gtk::ControlChannel> controllo;
  if (const char* fd = std::getenv("PARLIX_COLLAUDO_FD"))
    controllo = std::make_unique<parlix::shell::gtk::ControlChannel>(std::atoi(fd),
                                                                     [vista] { return vista; });
  gtk_main();
  return 0;
}
