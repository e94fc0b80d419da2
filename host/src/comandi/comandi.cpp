#include "comandi/comandi.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "context/contesto.hpp"
#include "shell/args.hpp"

namespace parlix::host {

using shell::ArgumentRead;
using shell::ArgumentUse;
using shell::CommandArgs;
using shell::InvokeRequest;
using shell::Resolver;

void riavvia(App& app) {
  app.restart();
}

std::string versione(const App& app) {
  return app.context().pacchetto.versione.to_string();
}

namespace {

void rispondi(const Resolver& r, const Result<void>& esito) {
  if (esito) {
    r.resolve(nullptr);
  } else {
    r.reject(esito.error());
  }
}

void rispondi(const Resolver& r, const Result<std::string>& esito) {
  if (esito) {
    r.resolve(*esito);
  } else {
    r.reject(esito.error());
  }
}

void rispondi(const Resolver& r, const Result<std::optional<std::string>>& esito) {
  if (!esito) {
    r.reject(esito.error());
  } else if (*esito) {
    r.resolve(**esito);
  } else {
    r.resolve(nullptr);
  }
}

// Decodes the arguments in the table's order and answers the request; the first argument that
// fails ends it before the operation runs.
using Corpo = void (*)(const Operazioni&, InvokeRequest&, const CommandArgs&);

struct Comando {
  std::string_view nome;
  shell::ArgumentsRead argomenti;  // what `corpo` decodes, and all that the body builds
  bool su_worker;                  // a task on the worker pool, which also decodes the arguments
  Corpo corpo;
};

constexpr ArgumentRead kNotifica[] = {{"titolo"}, {"testo"}, {"chat"}};
constexpr ArgumentRead kContatore[] = {{"n"}};
constexpr ArgumentRead kUrl[] = {{"url"}};
// The content takes over the body's storage.
constexpr ArgumentRead kSalvaFile[] = {{"nome"}, {"b64", ArgumentUse::LongText}};
constexpr ArgumentRead kPercorso[] = {{"percorso"}};

constexpr std::array<Comando, 10> kComandi = {{
    {"riavvia",
     {},
     false,
     [](const Operazioni&, InvokeRequest& r, const CommandArgs&) { riavvia(*r.app); }},
    {"versione",
     {},
     false,
     [](const Operazioni&, InvokeRequest& r, const CommandArgs&) {
       r.resolver.resolve(versione(*r.app));
     }},
    {"notifica", kNotifica, false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto titolo = a.text("titolo");
       if (!titolo) return r.resolver.reject(titolo.error());
       auto testo = a.text("testo");
       if (!testo) return r.resolver.reject(testo.error());
       auto chat = a.optional_text("chat");
       if (!chat) return r.resolver.reject(chat.error());
       rispondi(r.resolver, o.notifica(*r.app, *titolo, *testo, *chat));
     }},
    {"contatore", kContatore, false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto n = a.u32("n");
       if (!n) return r.resolver.reject(n.error());
       // The calling window comes from the webview that sent the request, never from the page.
       auto finestra = r.app->window(r.window_label);
       if (!finestra)
         return r.resolver.reject(a.error("window", "the calling webview has no window"));
       rispondi(r.resolver, o.contatore(*r.app, *finestra, *n));
     }},
    {"apri_link", kUrl, false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto url = a.text("url");
       if (!url) return r.resolver.reject(url.error());
       rispondi(r.resolver, o.apri_link(*r.app, *url));
     }},
    {"salva_file", kSalvaFile, true,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto nome = a.text("nome");
       if (!nome) return r.resolver.reject(nome.error());
       if (auto b64 = a.check_text("b64"); !b64) return r.resolver.reject(b64.error());
       // The content is moved out of the request rather than copied, so that an attachment of
       // up to 100 MiB is held once while it is decoded.
       auto& b64 = std::get<nlohmann::json>(r.payload)["b64"].get_ref<std::string&>();
       rispondi(r.resolver, o.salva_file(*r.app, *nome, std::move(b64)));
     }},
    {"apri_percorso", kPercorso, false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto percorso = a.text("percorso");
       if (!percorso) return r.resolver.reject(percorso.error());
       rispondi(r.resolver, o.apri_percorso(*r.app, *percorso));
     }},
    {"proxy_attuale",
     {},
     false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs&) {
       rispondi(r.resolver, Result<std::optional<std::string>>(o.proxy_attuale(*r.app)));
     }},
    {"imposta_proxy", kUrl, false,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs& a) {
       auto url = a.optional_text("url");
       if (!url) return r.resolver.reject(url.error());
       rispondi(r.resolver, o.imposta_proxy(*r.app, *url));
     }},
    {"chiave_archivio",
     {},
     true,
     [](const Operazioni& o, InvokeRequest& r, const CommandArgs&) {
       rispondi(r.resolver, o.chiave_archivio(*r.app));
     }},
}};

void esegui(const Comando& c, const Operazioni& ops, InvokeRequest& request) {
  c.corpo(ops, request, CommandArgs(request, c.nome));
}

}  // namespace

shell::ArgumentsRead argomenti_comando(std::string_view nome) {
  const auto c = std::ranges::find(kComandi, nome, &Comando::nome);
  return c == kComandi.end() ? shell::ArgumentsRead() : c->argomenti;
}

shell::CommandHandler gestore_comandi(Operazioni ops) {
  auto o = std::make_shared<const Operazioni>(std::move(ops));
  return [o](InvokeRequest& request) -> bool {
    const auto c = std::ranges::find(kComandi, std::string_view(request.name), &Comando::nome);
    if (c == kComandi.end()) return false;
    if (!c->su_worker) {
      esegui(*c, *o, request);
      return true;
    }
    // Nothing waits for the task: its reply may come after those of later requests.
    shell::App& app = *request.app;
    app.runtime().spawn([o, c, r = std::move(request)]() mutable { esegui(*c, *o, r); });
    return true;
  };
}

}  // namespace parlix::host
