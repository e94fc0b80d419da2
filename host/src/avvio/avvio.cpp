/*
 * Starts the program and keeps it alive while its window is hidden. The application context is
 * built first, on a thread of its own, and a failure there ends start-up with status 101 before
 * any window exists. Plugins, the command handler and the setup step are registered on a shell
 * builder, and the backend then builds the application and runs it. The setup step opens the main
 * window, visible unless "--nascosta" was passed, and wires deep links, webview tuning, the
 * one-time autostart switch, tidying and the tray. Closing the window only hides it; a reopen
 * event or a second instance shows it again.
 */
#include "avvio/avvio.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>

#include "aggiornamenti/aggiornamenti.hpp"
#include "context/contesto.hpp"
#include "diagnostica/diagnostica.hpp"
#include "finestra/finestra.hpp"

namespace parlix::host {
namespace {

constexpr std::size_t PILA_CONTESTO = 8 * 1024 * 1024;
// Exit status of avvia when either the context or the application cannot be built.
constexpr int USCITA_AVVIO_FALLITO = 101;

// Carries the inputs to the thread and the result back. It can live on the caller's stack because
// contesto_su_thread joins the thread before it reads it or returns.
struct LavoroContesto {
  const context::TabellaRisorse* tabella = nullptr;
  CostruttoreContesto costruttore = nullptr;
  std::unique_ptr<context::ContestoApplicazione> contesto;
};

void* crea_contesto(void* dati) {
  auto* lavoro = static_cast<LavoroContesto*>(dati);
  try {
    lavoro->contesto =
        std::make_unique<context::ContestoApplicazione>(lavoro->costruttore(*lavoro->tabella));
  } catch (const std::bad_alloc&) {
    // Out of memory: the process ends at once, without a line of its own.
    std::abort();
  } catch (...) {
    // A null result is what contesto_su_thread reports as a failed creation.
    lavoro->contesto.reset();  // ended abnormally
  }
  return nullptr;
}

}  // namespace

shell::Result<std::unique_ptr<context::ContestoApplicazione>> contesto_su_thread(
    const context::TabellaRisorse& tabella, CostruttoreContesto costruttore) {
  LavoroContesto lavoro{&tabella, costruttore, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, PILA_CONTESTO);
  pthread_t thread;
  // Plain pthreads are used because std::thread offers no way to choose the stack size.
  int errore = pthread_create(&thread, &attr, crea_contesto, &lavoro);
  pthread_attr_destroy(&attr);
  if (errore != 0) {
    return shell::fail(std::string("unable to create thread with 8MiB stack: ") +
                       std::strerror(errore));
  }
  pthread_setname_np(thread, "crea-contesto");
  // The join is what makes reading lavoro.contesto below well ordered with the thread's write.
  pthread_join(thread, nullptr);
  if (!lavoro.contesto) {
    return shell::fail("the generated application context failed during its creation");
  }
  return std::move(lavoro.contesto);
}

namespace {

// Only the existence of the marker counts; an object whose metadata cannot be read is absent.
bool marcatore_presente(const std::filesystem::path& percorso) {
  struct stat info;
  return ::stat(percorso.c_str(), &info) == 0;
}

void scrivi_marcatore(const std::filesystem::path& percorso) {
  // Only the file's existence is read back later, so its content does not matter. If it cannot be
  // created, the next launch tries the autostart switch again.
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)!::write(fd, "1", 1);
  ::close(fd);
}

// Switches launch at login on the first time the program runs, and only then.
void primo_avvio(shell::App& app) {
  auto cartella = app.data_dir();
  if (!cartella) return;
  auto marcatore = *cartella / "avvio-impostato";
  if (marcatore_presente(marcatore)) return;
  std::error_code ignorato;
  // The folder may not exist on a first run. If creating it fails, the marker is not written
  // either and the next launch retries.
  std::filesystem::create_directories(*cartella, ignorato);
  if (auto esito = app.autostart().enable(); !esito) {
    scrivi_errore("Avvio automatico:", esito.error());
  }
  // Written even when enabling failed, so a refused autostart is reported once rather than at
  // every launch.
  scrivi_marcatore(marcatore);
}

}  // namespace

bool nascosta(std::span<const std::string> argomenti) {
  for (const auto& a : argomenti) {
    if (a == "--nascosta") return true;
  }
  return false;
}

int avvia(shell::Backend& backend, std::vector<std::string> argomenti,
          const context::TabellaRisorse& tabella, shell::CommandHandler gestore,
          shell::CommandArguments argomenti_letti, PassiAvvio passi) {
  // Read here because argomenti is moved into backend.build below.
  const bool nascosta_all_avvio = nascosta(argomenti);

  auto aggiornamenti = std::make_shared<Aggiornamenti>();
  aggiornamenti->notifica = passi.notifica_aggiornamento;

  shell::Builder builder;
  // Launches at login pass "--nascosta", which nascosta() detects, so the window starts hidden.
  builder.plugin_single_instance(seconda_istanza)
      .plugin_deep_link()
      .plugin_notifications()
      .plugin_autostart(shell::AutostartMode::LaunchAgent, {"--nascosta"})
      .plugin_updater()
      .manage(aggiornamenti)
      .invoke_handler(std::move(gestore), std::move(argomenti_letti))
      .setup([nascosta_all_avvio, passi = std::move(passi)](const shell::AppHandle& app) {
        return prepara_avvio(app, nascosta_all_avvio, passi);
      })
      .on_window_event(gestisci_evento_finestra);

  auto contesto = contesto_su_thread(tabella);
  if (!contesto) {
    scrivi_riga(contesto.error());
    return USCITA_AVVIO_FALLITO;
  }

  // The builder, context and arguments are all moved in, and none of them is used again here.
  auto app = backend.build(std::move(builder), std::move(*contesto), std::move(argomenti));
  if (!app) {
    scrivi_riga("Avvio di Parlix Chat non riuscito: " + app.error());
    return USCITA_AVVIO_FALLITO;
  }
  return backend.run(*app, gestisci_evento_app);
}

shell::Result<void> prepara_avvio(const shell::AppHandle& app, bool nascosta,
                                  const PassiAvvio& passi) {
  shell::WindowBuilder spec;
  spec.label = std::string(FINESTRA_PRINCIPALE);
  spec.app_path = "index.html";
  spec.title = "Parlix Chat";
  spec.width = 1200;
  spec.height = 800;
  spec.min_size = {760, 540};
  spec.centered = true;
  // A hidden start still creates the window, so mostra_finestra can show it later.
  spec.visible = !nascosta;
  spec.file_drop = false;  // dropped files reach the page as HTML drag-and-drop events
  if (passi.navigazione) spec.on_navigation(passi.navigazione(app));
  if (passi.permessi) spec.on_permission(passi.permessi(app));
  if (passi.nuova_finestra) spec.on_new_window(passi.nuova_finestra(app));
  if (auto creata = app->create_window(std::move(spec)); !creata) {
    return std::unexpected(creata.error());
  }

  // Listeners and timers hold the application weakly, so that they end with it.
  std::weak_ptr<shell::App> debole = app;
  // Covers addresses that arrive while running. The block below delivers those the process was
  // started with, once the result exists and holds a value.
  app->deep_links().on_open_url([debole](std::vector<shell::Url> url) {
    if (auto a = debole.lock()) ascolta_link(*a, url);
  });
  if (auto avvio = app->deep_links().get_current(); avvio && *avvio) {
    std::vector<std::string> testi;
    for (const auto& u : **avvio) testi.push_back(u.href());
    consegna_link_di_avvio(app, std::move(testi));
  }

  if (auto finestra = app->window(FINESTRA_PRINCIPALE)) {
    if (auto ascolto = passi.ascolto_in_secondo_piano) {
      // The shell runs it later on the main thread; a refused request is not reported.
      (void)finestra->with_native_webview([debole, ascolto](shell::NativeWebview* webview) {
        if (auto a = debole.lock()) ascolto(a, webview);
      });
    }
    // The detached thread holds both the window and the application strongly until an evaluation
    // in the page is refused.
    std::thread(battito_webview, std::move(finestra), app).detach();
  }

  // Runs at every setup but returns at once after the first run, because the marker file then
  // exists.
  primo_avvio(*app);
  if (passi.riordino) {
    app->runtime().spawn([debole, riordino = passi.riordino] {
      if (auto a = debole.lock()) riordino(*a);
    });
  }

  // The update cycle needs the tray item, so it is started only after the tray has been created.
  if (!passi.crea_tray) return {};
  auto voce = passi.crea_tray(app);
  if (!voce) return std::unexpected(voce.error());
  if (passi.ciclo_aggiornamenti) passi.ciclo_aggiornamenti(app, *voce);
  return {};
}

void gestisci_evento_finestra(shell::Window& finestra, shell::WindowEvent& evento) {
  if (finestra.label() != FINESTRA_PRINCIPALE ||
      evento.kind() != shell::WindowEvent::Kind::CloseRequested) {
    return;
  }
  // The close is cancelled and the window hidden, so the application goes on running with no
  // window shown.
  evento.prevent_close();
  if (auto esito = finestra.hide(); !esito) scrivi_errore("Chiusura della finestra:", esito.error());
}

void gestisci_evento_app(const shell::AppHandle& app, shell::RunEvent evento) {
  if (evento == shell::RunEvent::Reopen) mostra_finestra(*app);
}

void seconda_istanza(const shell::AppHandle& app, std::vector<std::string>, std::string) {
  std::weak_ptr<shell::App> debole = app;
  // The second instance's arguments and folder are ignored. Showing the window is posted to the
  // main thread and skipped if the application has gone meanwhile.
  auto esito = app->run_on_main([debole] {
    if (auto a = debole.lock()) mostra_finestra(*a);
  });
  if (!esito) scrivi_errore("Apertura dalla seconda istanza:", esito.error());
}

void battito_webview(std::shared_ptr<shell::Window> finestra, shell::AppHandle app) {
  auto& orologio = app->runtime().clock();
  for (;;) {
    // Sleeping first places the first evaluation one second after the thread starts. A refused
    // evaluation ends the loop and releases what the thread holds.
    orologio.sleep_for(std::chrono::seconds(1));
    if (!finestra->eval("void 0")) return;
  }
}

}  // namespace parlix::host
