// The two custom schemes of the webview: "parlix" serves the embedded files, "ipc" carries the
// page's host commands.
#include <libsoup/soup.h>

#include <cstdio>
#include <variant>

#include "context/impostazioni.hpp"
#include "context/risorse.hpp"
#include "gobj.hpp"
#include "gtk_app.hpp"
#include "ipc_calls.hpp"
#include "rules.hpp"
#include "window.hpp"

namespace parlix::shell::gtk {

namespace {

constexpr const char* kKeyHeader = "X-Parlix-Invoke-Key";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Hands `body` over to GLib without copying it: the bytes free it once WebKit is done.
template <class Corpo>
GBytes* bytes_di(Corpo body) {
  auto* proprio = new Corpo(std::move(body));
  return g_bytes_new_with_free_func(
      proprio->data(), proprio->size(), [](gpointer p) { delete static_cast<Corpo*>(p); }, proprio);
}

// Main thread. Takes `bytes`.
void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// ---- app scheme ----

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  if (!app.context().risorse) {
    refuse(request, "no embedded files");
    return;
  }
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Shown with G_MESSAGES_DEBUG=parlix; the start-up benchmark waits for the first one.
  g_log("parlix", G_LOG_LEVEL_DEBUG, "app scheme request: %s", uri.c_str());
  g_object_ref(request);
  // Decoding runs on the pool; WebKit objects are touched on the main thread only.
  app.pool().spawn([&app, request, uri = std::move(uri)] {
    auto answer = context::servi_risorsa(*app.context().risorse, uri, context::ORIGINE_APP);
    // The decoded file goes to WebKit as it is: no copy of it on the main thread.
    GBytes* corpo = bytes_di(std::move(answer.corpo));
    auto queued = app.queue().post([request, answer = std::move(answer), corpo] {
      finish(request, answer.stato, answer.intestazioni, corpo);
      g_object_unref(request);
    });
    // When the loop has ended the request goes with the process.
    if (!queued) g_bytes_unref(corpo);
  });
}

// ---- IPC scheme ----
//
// The main thread takes a request: it checks the key, the method and the address, and applies
// the admit rule, which needs no arguments. The body of an admitted call is read and parsed as
// its command allows (ipc_calls.hpp): a short one there and then, a long one on the IPC lane.
// The calls reach the invoker on the main thread in the order they arrived; commands that run
// at once run there, and the dispatcher starts the others on the pool.

struct PendingReply {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
};

// The application goes into the call only here, on the main thread: nothing that waits for a
// body on the lane owns it.
void dispatch(GtkApp& app, InvokeRequest call, const PageOrigin& origin) {
  try {
    call.app = app.shared_from_this();
    app.invoker().handle(std::move(call), origin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: host command failed: %s\n", e.what());
  }
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  auto window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
  // A call without the page's key gets no answer text and reaches nothing.
  if (!window || !key || !same_key(key, app.invoke_key())) {
    refuse(request, "invalid invocation key");
    return;
  }
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    refuse(request, "host commands are posted");
    return;
  }
  auto name = ipc_command(webkit_uri_scheme_request_get_uri(request));
  if (!name) {
    refuse(request, "not a host command address");
    return;
  }
  const char* origin_header = soup_message_headers_get_one(headers, "Origin");

  InvokeRequest call;
  call.name = std::move(*name);
  call.window_label = window->label();
  call.webview_label = window->label();

  auto pending = std::make_shared<PendingReply>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call.resolver =
      Resolver([pending, queue = app.queue_ptr(), name = call.name](bool ok, std::string reply) {
        if (pending->answered.exchange(true)) return;
        auto send = [pending, ok, reply = std::move(reply), name]() mutable {
          finish(pending->request, ok ? 200 : 400,
                 {{"Content-Type", "application/json"},
                  {"Access-Control-Allow-Origin", std::string(context::ORIGINE_APP)}},
                 bytes_di(std::move(reply)));
          g_object_unref(pending->request);
          // Shown with G_MESSAGES_DEBUG=parlix; the start-up benchmark waits for it.
          g_log("parlix", G_LOG_LEVEL_DEBUG, "ipc reply: %s", name.c_str());
        };
        // A command that ran at once answers at once; replies keep no order among themselves.
        if (queue->is_main_thread()) return send();
        auto queued = queue->post(std::move(send));
        (void)queued;
      });

  static constexpr std::string_view registered[] = {context::SCHEMA_APP};
  PageOrigin origin = call_origin(origin_header ? origin_header : "", window->document_uri(),
                                  context::ORIGINE_APP, window->start_url(), registered);
  // A refused call is answered now; its body is never read.
  if (!app.invoker().admits(call, origin)) return dispatch(app, std::move(call), origin);
  const std::string command = call.name;
  app.ipc_calls().take(command, app.invoker().reads(command),
                       webkit_uri_scheme_request_get_http_body(request),
                       [&app, call = std::move(call),
                        origin = std::move(origin)](IpcCalls::Arguments arguments) mutable {
                         if (!arguments) return call.resolver.reject(arguments.error());
                         call.payload = std::move(*arguments);
                         dispatch(app, std::move(call), origin);
                       });
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkApp& app) {
  webkit_web_context_register_uri_scheme(context, std::string(context::SCHEMA_APP).c_str(),
                                         on_app_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(context::SCHEMA_IPC).c_str(),
                                         on_ipc_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {context::SCHEMA_APP, context::SCHEMA_IPC}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
}

}  // namespace parlix::shell::gtk
