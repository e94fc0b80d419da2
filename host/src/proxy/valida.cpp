#include "testo/utf8.hpp"
#include "proxy/proxy.hpp"

namespace parlix::host::proxy {

using shell::fail;
using shell::Result;

namespace {

constexpr std::size_t LIMITE_BYTE = 300;

bool ha_spazi_o_controlli(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = utf8::leggi(s, i);
    if (utf8::spazio(c.cp) || c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) return true;
    i += c.lunghezza;
  }
  return false;
}

// Digits with at most one leading "+", 1 to 65535.
std::optional<unsigned> porta(std::string_view testo) {
  if (testo.starts_with('+')) testo.remove_prefix(1);
  if (testo.empty()) return std::nullopt;
  unsigned valore = 0;
  for (char c : testo) {
    if (c < '0' || c > '9') return std::nullopt;
    valore = valore * 10 + static_cast<unsigned>(c - '0');
    if (valore > 65535) return std::nullopt;
  }
  if (valore == 0) return std::nullopt;
  return valore;
}

}  // namespace

Result<std::optional<std::string>> valida_proxy(std::string_view testo) {
  testo = utf8::senza_spazi(testo);
  if (testo.empty()) return std::nullopt;
  if (testo.size() > LIMITE_BYTE) return fail("Indirizzo del proxy troppo lungo");
  if (ha_spazi_o_controlli(testo)) return fail("Indirizzo del proxy non valido");

  const auto separatore = testo.find("://");
  std::string_view schema = testo.substr(0, separatore);
  if (separatore == std::string_view::npos ||
      (schema != "http" && schema != "socks5" && schema != "socks5h"))
    return fail("Schema del proxy non valido: usa http:// o socks5://");
  if (schema == "socks5h") schema = "socks5";

  std::string_view resto = testo.substr(separatore + 3);
  if (resto.find_first_of("/?#") != std::string_view::npos)
    return fail("Il proxy non può avere percorso, ricerca o frammento");

  std::string_view utente;
  if (const auto chiocciola = resto.rfind('@'); chiocciola != std::string_view::npos) {
    const std::string_view credenziali = resto.substr(0, chiocciola);
    if (credenziali.empty() || credenziali.starts_with(':'))
      return fail("Credenziali del proxy non valide");
    utente = resto.substr(0, chiocciola + 1);
    resto = resto.substr(chiocciola + 1);
  }

  std::string host;
  std::string_view testo_porta;
  if (resto.starts_with('[')) {
    const std::string_view dentro = resto.substr(1);
    const auto chiusa = dentro.find("]:");
    if (chiusa == std::string_view::npos) return fail("Indirizzo IPv6 del proxy non valido");
    host = "[" + std::string(dentro.substr(0, chiusa)) + "]";
    testo_porta = dentro.substr(chiusa + 2);
  } else {
    const auto due_punti = resto.rfind(':');
    if (due_punti == std::string_view::npos) return fail("Porta del proxy mancante");
    host = resto.substr(0, due_punti);
    testo_porta = resto.substr(due_punti + 1);
    if (host.find(':') != std::string::npos)
      return fail("L'indirizzo IPv6 del proxy va tra parentesi quadre");
  }
  if (host.find_first_not_of("[]") == std::string::npos) return fail("Host del proxy mancante");

  const auto numero = porta(testo_porta);
  if (!numero) return fail("Porta del proxy non valida");
  return std::string(schema) + "://" + std::string(utente) + host + ":" + std::to_string(*numero);
}

std::string maschera_password(std::string_view indirizzo) {
  const auto separatore = indirizzo.find("://");
  if (separatore == std::string_view::npos) return std::string(indirizzo);
  const std::string_view resto = indirizzo.substr(separatore + 3);
  const auto chiocciola = resto.rfind('@');
  if (chiocciola == std::string_view::npos) return std::string(indirizzo);
  const auto due_punti = resto.substr(0, chiocciola).find(':');
  if (due_punti == std::string_view::npos) return std::string(indirizzo);
  return std::string(indirizzo.substr(0, separatore + 3)) +
         std::string(resto.substr(0, due_punti)) + ":•••@" +
         std::string(resto.substr(chiocciola + 1));
}

}  // namespace parlix::host::proxy
