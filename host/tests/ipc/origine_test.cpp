#include <gtest/gtest.h>

#include "shell/invoke.hpp"

namespace parlix::shell {
namespace {

TEST(Origine, LocaleORemota) {
  struct Caso {
    std::string_view pagina, partenza;
    bool locale;
    std::string url;  // of a remote page
  };
  const Caso casi[] = {
      {"parlix://localhost", "parlix://localhost/index.html", true, ""},
      {"parlix://localhost/index.html", "parlix://localhost/index.html", true, ""},
      {"PARLIX://localhost/x", "parlix://localhost/index.html", true, ""},
      {"ipc://localhost/salva_file", "parlix://localhost/index.html", true, ""},  // registered
      {"https://localhost/", "parlix://localhost/index.html", false, "https://localhost/"},
      {"https://chat.parlix.example", "parlix://localhost/index.html", false,
       "https://chat.parlix.example/"},
      {"null", "parlix://localhost/index.html", false, "null"},
      {"", "parlix://localhost/index.html", false, ""},
      // Under the start address: its origin and its folder, compared on parsed addresses.
      {"http://127.0.0.1:1430/app/x/y", "http://127.0.0.1:1430/app/index.html", true, ""},
      {"http://127.0.0.1:1430/app/", "http://127.0.0.1:1430/app/index.html", true, ""},
      {"http://127.0.0.1:1430/altro", "http://127.0.0.1:1430/app/index.html", false,
       "http://127.0.0.1:1430/altro"},
      {"http://127.0.0.1:1431/app/x", "http://127.0.0.1:1430/app/index.html", false,
       "http://127.0.0.1:1431/app/x"},
      {"https://a.example.evil/", "https://a.example", false, "https://a.example.evil/"},
      {"https://a.example/qualsiasi", "https://a.example", true, ""},
  };
  const std::string_view registrati[] = {"parlix", "IPC"};
  for (const Caso& c : casi) {
    const PageOrigin o = classify_origin(c.pagina, "parlix://localhost", c.partenza, registrati);
    EXPECT_EQ(o.local, c.locale) << c.pagina;
    EXPECT_EQ(o.url, c.url) << c.pagina;
  }
}

}  // namespace
}  // namespace parlix::shell
