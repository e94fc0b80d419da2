// The table made at build time from ./fixture, and the fixture's own bytes to compare with.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/risorse.hpp"

namespace parlix::context {
const TabellaRisorse& tabella_prova();
}

namespace parlix::prova {

inline std::vector<std::uint8_t> leggi_fixture(const std::string& relativo) {
  std::ifstream in(std::string(PARLIX_FIXTURE_DIR) + "/" + relativo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace parlix::prova
