// A temporary home folder for the attachment tests: HOME points at it while a test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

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

  std::filesystem::path radice_;

 private:
  std::optional<std::string> home_precedente_;
};

}  // namespace parlix::host::prova
