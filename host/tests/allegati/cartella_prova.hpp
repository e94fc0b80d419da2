// A temporary home folder for the attachment tests: HOME points at it while a test runs, and
// the application's desktop names no download folder unless a test says so.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "allegati/allegati.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::prova {

class CasaTemporanea : public testing::Test {
 protected:
  void SetUp() override {
    std::string modello = (std::filesystem::temp_directory_path() / "allegati-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modello.data()), nullptr);
    radice_ = modello;
    if (const char* h = std::getenv("HOME")) home_precedente_ = h;
    imposta_home(radice_ / "casa");
    std::filesystem::create_directory(radice_ / "casa");
    app_ = shell::prova::app_di_prova(radice_ / "app");
  }
  void TearDown() override {
    if (home_precedente_)
      ::setenv("HOME", home_precedente_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::filesystem::remove_all(radice_);
  }

  static void imposta_home(const std::filesystem::path& p) { ::setenv("HOME", p.c_str(), 1); }
  std::filesystem::path download() const { return radice_ / "casa" / "Downloads"; }

  static std::string leggi(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static void scrivi(const std::filesystem::path& p, std::string_view testo) {
    std::ofstream(p, std::ios::binary) << testo;
  }

  // Runs `f` with files limited to `byte` bytes, so that a write past them fails half-way (with
  // EFBIG, not the signal) as on a full disk.
  template <class F>
  static void con_file_limitati(rlim_t byte, F&& f) {
    rlimit prima{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &prima), 0);
    const auto segnale = ::signal(SIGXFSZ, SIG_IGN);
    rlimit stretto = prima;
    stretto.rlim_cur = byte;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &stretto), 0);
    f();
    ::setrlimit(RLIMIT_FSIZE, &prima);
    ::signal(SIGXFSZ, segnale);
  }

  shell::Result<std::string> salva(const std::string& nome, std::string b64) {
    return allegati::salva_file(*app_, nome, std::move(b64));
  }

  std::filesystem::path radice_;
  std::shared_ptr<shell::prova::ProvaApp> app_;

 private:
  std::optional<std::string> home_precedente_;
};

}  // namespace parlix::host::prova
