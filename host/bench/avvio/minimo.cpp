// The least WebKitGTK program that shows the same page: one window, one webview, the embedded
// files served under the same scheme. The start-up benchmark measures the program against it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "context/impostazioni.hpp"
#include "context/risorse.hpp"

namespace {

void servi(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  g_log("parlix", G_LOG_LEVEL_DEBUG, "app scheme request: %s", uri.c_str());
  auto risposta = parlix::context::servi_risorsa(parlix::context::tabella_generata(), uri,
                                                 parlix::context::ORIGINE_APP);
  auto* corpo = new std::vector<std::uint8_t>(std::move(risposta.corpo));
  GBytes* bytes = g_bytes_new_with_free_func(
      corpo->data(), corpo->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      corpo);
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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* contesto = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(contesto, "parlix", servi, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(contesto), "parlix");
  GtkWidget* finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(finestra), 1200, 800);
  GtkWidget* vista = webkit_web_view_new_with_context(contesto);
  gtk_container_add(GTK_CONTAINER(finestra), vista);
  g_signal_connect(finestra, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), "parlix://localhost/index.html");
  gtk_widget_show_all(finestra);
  gtk_main();
  return 0;
}
