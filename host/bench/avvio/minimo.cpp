// The least WebKitGTK program that shows the same page and lets it start: one window, one
// webview, the embedded files served under the same scheme, and a bridge that answers the
// page's first host command (the archive key) at once with a fixed key. The start-up
// benchmark measures the program against it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "context/impostazioni.hpp"
#include "context/risorse.hpp"
#include "webkit_nudo.hpp"

namespace {

// The page's bridge, reduced to what the page calls at start: one POST per command.
constexpr const char* kPonte = R"((function () {
  const invoke = (cmd, args) =>
    fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    }).then((r) => r.text().then((t) => (r.status === 200 ? JSON.parse(t) : Promise.reject(JSON.parse(t)))));
  Object.defineProperty(window, "__PARLIX_INTERNI__", { value: Object.freeze({ invoke }) });
})();)";

// 32 bytes of zeros in standard Base64, as a JSON string.
constexpr const char* kChiave = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";

void servi(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  g_log("parlix", G_LOG_LEVEL_DEBUG, "app scheme request: %s", uri.c_str());
  auto risposta = parlix::context::servi_risorsa(parlix::context::tabella_generata(), uri,
                                                 parlix::context::ORIGINE_APP);
  auto* corpo = new std::vector<std::uint8_t>(std::move(risposta.corpo));
  GBytes* bytes = g_bytes_new_with_free_func(
      corpo->data(), corpo->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, corpo);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  std::string tipo = "text/html";
  for (const auto& [nome, valore] : risposta.intestazioni) {
    if (nome == "Content-Type") tipo = valore;
  }
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   tipo.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads the body on the main thread and answers the archive key at once; any other command
// gets null.
void comando(WebKitURISchemeRequest* request, gpointer) {
  std::string nome = webkit_uri_scheme_request_get_path(request);
  if (!nome.empty() && nome.front() == '/') nome.erase(0, 1);
  if (GInputStream* corpo = webkit_uri_scheme_request_get_http_body(request)) {
    char blocco[65536];
    while (g_input_stream_read(corpo, blocco, sizeof blocco, nullptr, nullptr) > 0) {
    }
    g_object_unref(corpo);
  }
  parlix::bench::rispondi(request, 200, nome == "chiave_archivio" ? kChiave : "null",
                          "application/json");
  g_log("parlix", G_LOG_LEVEL_DEBUG, "ipc reply: %s", nome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  parlix::bench::finestra_nuda(kPonte, servi, comando);
  gtk_main();
  return 0;
}
