// Checking, normalising and masking proxy addresses.
#include <gtest/gtest.h>

#include "proxy/proxy.hpp"

namespace parlix::host::proxy {
namespace {

using shell::fail;

struct Caso {
  std::string testo;
  shell::Result<std::optional<std::string>> atteso;
};

class ValidaProxy : public testing::TestWithParam<Caso> {};

TEST_P(ValidaProxy, NormalizzaOSpiega) {
  EXPECT_EQ(valida_proxy(GetParam().testo), GetParam().atteso);
}

shell::Result<std::optional<std::string>> ok(std::string s) {
  return std::optional(std::move(s));
}
const auto SCHEMA = fail("Schema del proxy non valido: usa http:// o socks5://");
const auto PORTA = fail("Porta del proxy non valida");
const auto HOST = fail("Host del proxy mancante");
const auto NON_VALIDO = fail("Indirizzo del proxy non valido");
const auto CREDENZIALI = fail("Credenziali del proxy non valide");
const auto PERCORSO = fail("Il proxy non può avere percorso, ricerca o frammento");

INSTANTIATE_TEST_SUITE_P(
    Casi, ValidaProxy,
    testing::Values(
        Caso{"", std::nullopt}, Caso{"   \t\n", std::nullopt}, Caso{"\u3000\u00A0", std::nullopt},
        Caso{"  socks5h://127.0.0.1:9050  ", ok("socks5://127.0.0.1:9050")},
        Caso{"http://127.0.0.1:8080", ok("http://127.0.0.1:8080")},
        Caso{"socks5://Proxy.Example.COM:1080", ok("socks5://Proxy.Example.COM:1080")},
        Caso{"http://[::1]:8080", ok("http://[::1]:8080")},
        Caso{"http://::1:8080", fail("L'indirizzo IPv6 del proxy va tra parentesi quadre")},
        Caso{"http://[::1]8080", fail("Indirizzo IPv6 del proxy non valido")},
        Caso{"http://[::1]", fail("Indirizzo IPv6 del proxy non valido")},
        Caso{"http://[]:8080", HOST}, Caso{"http://:8080", HOST}, Caso{"http://[[]]:8080", HOST},
        Caso{"https://127.0.0.1:8080", SCHEMA}, Caso{"HTTP://127.0.0.1:8080", SCHEMA},
        Caso{"socks4://127.0.0.1:1080", SCHEMA}, Caso{"127.0.0.1:8080", SCHEMA},
        Caso{"http:/127.0.0.1:8080", SCHEMA},
        Caso{"http://127.0.0.1", fail("Porta del proxy mancante")},
        Caso{"http://127.0.0.1:0", PORTA}, Caso{"http://127.0.0.1:65536", PORTA},
        Caso{"http://127.0.0.1:", PORTA}, Caso{"http://127.0.0.1:+", PORTA},
        Caso{"http://127.0.0.1:-80", PORTA}, Caso{"http://127.0.0.1:++80", PORTA},
        Caso{"http://127.0.0.1:8o", PORTA}, Caso{"http://127.0.0.1:99999999999999999999", PORTA},
        Caso{"http://127.0.0.1:+80", ok("http://127.0.0.1:80")},
        Caso{"http://127.0.0.1:0080", ok("http://127.0.0.1:80")},
        Caso{"http://127.0.0.1:65535", ok("http://127.0.0.1:65535")},
        Caso{"http://127.0.0.1:8080/", PERCORSO}, Caso{"http://127.0.0.1:8080?x", PERCORSO},
        Caso{"http://127.0.0.1:8080#x", PERCORSO},
        Caso{"http://utente:segreto@host:3128", ok("http://utente:segreto@host:3128")},
        Caso{"http://utente@host:3128", ok("http://utente@host:3128")},
        Caso{"http://u:@host:3128", ok("http://u:@host:3128")},
        Caso{"http://a@b:c@host:1", ok("http://a@b:c@host:1")},
        Caso{"http://@host:3128", CREDENZIALI}, Caso{"http://:segreto@host:3128", CREDENZIALI},
        Caso{"http://host :8080", NON_VALIDO}, Caso{"http://host\t:8080", NON_VALIDO},
        Caso{"http://ho\u00A0st:8080", NON_VALIDO}, Caso{"http://ho\x7Fst:8080", NON_VALIDO},
        Caso{"http://ho\u0085st:8080", NON_VALIDO},
        // the length is tested on the trimmed text, before anything else
        Caso{"  http://" + std::string(288, 'h') + ":8080  ",
             ok("http://" + std::string(288, 'h') + ":8080")},
        Caso{"http://" + std::string(289, 'h') + ":8080", fail("Indirizzo del proxy troppo lungo")},
        Caso{"ftp:// " + std::string(300, '/'), fail("Indirizzo del proxy troppo lungo")}));

struct CasoMaschera {
  std::string indirizzo, atteso;
};

class MascheraPassword : public testing::TestWithParam<CasoMaschera> {};

TEST_P(MascheraPassword, NascondeSoloLaPassword) {
  EXPECT_EQ(maschera_password(GetParam().indirizzo), GetParam().atteso);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, MascheraPassword,
    testing::Values(CasoMaschera{"http://u:segreto@host:1", "http://u:•••@host:1"},
                    CasoMaschera{"http://u:@host:1", "http://u:•••@host:1"},
                    CasoMaschera{"http://u:a:b@host:1", "http://u:•••@host:1"},
                    CasoMaschera{"http://a@b:c@host:1", "http://a@b:•••@host:1"},
                    CasoMaschera{"http://u@host:1", "http://u@host:1"},
                    CasoMaschera{"http://host:1", "http://host:1"},
                    CasoMaschera{"http://[::1]:1", "http://[::1]:1"}));

}  // namespace
}  // namespace parlix::host::proxy
