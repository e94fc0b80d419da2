// Glob patterns on window and webview labels (and on addresses, for remote entries).
#include <cstddef>
#include <optional>

#include "context/permessi.hpp"

namespace parlix::context {

namespace {

struct Classe {
  bool corrisponde = false;
  std::size_t lunghezza = 0;  // of "[...]" in the pattern
};

// The class that opens at p[inizio] == '[', tested against `c`; none when it is not closed.
std::optional<Classe> classe(std::string_view p, std::size_t inizio, char c) {
  std::size_t i = inizio + 1;
  const bool negata = i < p.size() && p[i] == '!';
  if (negata) ++i;
  bool trovato = false;
  // A "]" right after the opening is a member, not the end.
  for (bool primo = true; i < p.size() && (primo || p[i] != ']'); primo = false) {
    const char basso = p[i];
    char alto = basso;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      alto = p[i + 2];
      i += 3;
    } else {
      ++i;
    }
    const auto u = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(basso) <= u && u <= static_cast<unsigned char>(alto)) {
      trovato = true;
    }
  }
  if (i >= p.size()) return std::nullopt;
  return Classe{trovato != negata, i + 1 - inizio};
}

}  // namespace

bool glob_valido(std::string_view modello) {
  for (std::size_t i = 0; i < modello.size(); ++i) {
    if (modello[i] != '[') continue;
    auto c = classe(modello, i, '\0');
    if (!c) return false;
    i += c->lunghezza - 1;
  }
  return true;
}

// Linear scan that returns to the last "*" on a mismatch, so no input makes it exponential.
bool glob_corrisponde(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::optional<std::size_t> stella_p, stella_t;
  while (ti < t.size()) {
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        stella_p = ++pi;
        stella_t = ti;
        continue;
      }
      if (c == '?') {
        ++pi;
        ++ti;
        continue;
      }
      std::optional<Classe> cl;
      if (c == '[') cl = classe(p, pi, t[ti]);
      if (cl ? cl->corrisponde : c == t[ti]) {
        pi += cl ? cl->lunghezza : 1;
        ++ti;
        continue;
      }
    }
    if (!stella_p) return false;
    pi = *stella_p;
    ti = ++*stella_t;
  }
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

}  // namespace parlix::context
