/*
 * Returns a TabellaPermessi built from empty braces, so every member takes its default.
 */
#include "context/permessi.hpp"

namespace parlix::context {

TabellaPermessi costruisci_permessi() { return {}; }

}  // namespace parlix::context
