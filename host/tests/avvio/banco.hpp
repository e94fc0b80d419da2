// A started program on the test backend, with its diagnostics captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "avvio/avvio.hpp"
#include "diagnostica/diagnostica.hpp"
#include "shell/prova/prova.hpp"
#include "tray/tray.hpp"

namespace parlix::host::prova {

namespace sp = parlix::shell::prova;

// Fixture for the startup tests. Each test gets its own temporary root named from the process id
// and test name, a fresh ProvaBackend, and diagnostics captured into righe instead of being
// written out.
class Banco : public ::testing::Test {
 protected:
  void SetUp() override {
    radice = std::filesystem::temp_directory_path() /
             ("parlix-avvio-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name.
    std::filesystem::remove_all(radice);
    // Lines are appended under the mutex because they can come from threads other than the test's,
    // such as the heartbeat.
    sostituisci_uscita([this](std::string_view riga) {
      std::lock_guard lock(mutex);
      righe.emplace_back(riga);
    });
    backend = std::make_unique<sp::ProvaBackend>(radice);
  }

  void TearDown() override {
    // Stop the heartbeat thread before the app goes away.
    if (backend && backend->app) {
      // Refusing the heartbeat's evaluation and moving the clock past its next tick makes its
      // thread stop, as HeartbeatEvaluatesEverySecondUntilRefused shows.
      backend->app->registro.rifiuta("window.eval", "fine");
      backend->app->clock.advance(std::chrono::seconds(2));
    }
    // Output is restored before the folder goes, so no later line reaches this fixture's vector.
    sostituisci_uscita(nullptr);
    std::filesystem::remove_all(radice);
  }

  // Default steps: every navigation allowed, default permission answers, new windows denied, a
  // background listener that does nothing, and the real tray builder. Tests change single fields
  // of the result.
  PassiAvvio passi() {
    PassiAvvio p;
    p.navigazione = [](const shell::AppHandle&) { return [](const shell::Url&) { return true; }; };
    p.permessi = [](const shell::AppHandle&) {
      return [](shell::PermissionKind) { return shell::PermissionAnswer::Default; };
    };
    p.nuova_finestra = [](const shell::AppHandle&) {
      return [](const shell::Url&, const shell::WindowFeatures&) {
        return shell::NewWindowAnswer::Deny;
      };
    };
    p.ascolto_in_secondo_piano = [](const shell::AppHandle&, shell::NativeWebview*) {};
    p.crea_tray = crea_tray;
    return p;
  }

  // Every start uses an empty resource table and null pointers for the two optional arguments.
  int avvia_con(std::vector<std::string> argomenti, PassiAvvio p) {
    return avvia(*backend, std::move(argomenti), context::TabellaRisorse{}, nullptr, nullptr,
                 std::move(p));
  }
  int avvia_con(std::vector<std::string> argomenti = {}) { return avvia_con(argomenti, passi()); }

  sp::ProvaApp& app() { return *backend->app; }
  std::vector<std::string> registro() { return app().registro.entries(); }
  bool registrato(const std::string& voce) {
    auto r = registro();
    return std::find(r.begin(), r.end(), voce) != r.end();
  }
  // Returns a copy taken under the lock, so callers can inspect it while other threads keep
  // appending.
  std::vector<std::string> diagnostica() {
    std::lock_guard lock(mutex);
    return righe;
  }

  std::filesystem::path radice;
  std::unique_ptr<sp::ProvaBackend> backend;
  std::mutex mutex;
  std::vector<std::string> righe;
};

}  // namespace parlix::host::prova
