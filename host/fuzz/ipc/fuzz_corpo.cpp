// Reads any bytes as a call's body and checks the arguments against what the JSON library's
// strict reader makes of the same bytes: as usual, and with every string member taken as a
// long one, unescaped in the body's own storage; with every member, and with only the members
// that the attachment command reads, the others checked and skipped.
//
//   build-fuzz/host/fuzz/ipc/fuzz_corpo -dict=host/fuzz/ipc/corpo.dict -max_total_time=300
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corpo_atteso.hpp"
#include "shell/request_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  namespace prova = parlix::shell::prova;
  const parlix::shell::Payload expected = prova::atteso(body);
  if (parlix::shell::payload_from_body(body) != expected) std::abort();
  if (parlix::shell::payload_from_body(body, 0) != expected) std::abort();
  const parlix::shell::Payload kept = prova::atteso_solo_letti(expected);
  if (parlix::shell::members_from_body(body, prova::kMembriLetti) != kept) std::abort();
  if (parlix::shell::members_from_body(body, prova::kMembriLetti, 0) != kept) std::abort();
  return 0;
}
