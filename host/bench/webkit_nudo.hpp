// What the bare WebKitGTK programs of the benchmarks share: one window with one webview whose
// context serves the app scheme and the IPC scheme through the given handlers, with a page
// script put in before the page runs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace parlix::bench {

// Finishes `request` with `corpo` and the app origin's CORS header.
inline void rispondi(WebKitURISchemeRequest* request, int stato, std::string corpo,
                     const char* tipo) {
  auto* proprio = new std::string(std::move(corpo));
  GBytes* bytes = g_bytes_new_with_free_func(
      proprio->data(), proprio->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      proprio);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* risposta =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(risposta, static_cast<guint>(stato), nullptr);
  webkit_uri_scheme_response_set_content_type(risposta, tipo);
  SoupMessageHeaders* intestazioni = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(intestazioni, "Access-Control-Allow-Origin", "parlix://localhost");
  webkit_uri_scheme_response_set_http_headers(risposta, intestazioni);
  webkit_uri_scheme_request_finish_with_response(request, risposta);
  g_object_unref(risposta);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Shows the window on "parlix://localhost/index.html" and gives its webview.
inline WebKitWebView* finestra_nuda(const char* script_pagina, WebKitURISchemeRequestCallback app,
                                    WebKitURISchemeRequestCallback ipc) {
  WebKitWebContext* contesto = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(contesto, "parlix", app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(contesto, "ipc", ipc, nullptr, nullptr);
  WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(contesto);
  for (const char* schema : {"parlix", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sicurezza, schema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, schema);
  }
  WebKitUserContentManager* script = webkit_user_content_manager_new();
  WebKitUserScript* ponte =
      webkit_user_script_new(script_pagina, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(script, ponte);
  webkit_user_script_unref(ponte);
  GtkWidget* finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(finestra), "Parlix Chat");
  gtk_window_set_default_size(GTK_WINDOW(finestra), 1200, 800);
  auto* vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto,
                                             "user-content-manager", script, nullptr));
  g_object_unref(script);
  gtk_container_add(GTK_CONTAINER(finestra), GTK_WIDGET(vista));
  g_signal_connect(finestra, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(vista, "parlix://localhost/index.html");
  gtk_widget_show_all(finestra);
  return vista;
}

}  // namespace parlix::bench
