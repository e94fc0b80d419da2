// Reads any bytes as a call's body and checks the arguments against what the JSON library's
// strict reader makes of the same bytes: for a command that reads one argument of each use, for
// one that reads every name as a long text, and for one that reads nothing; each as usual and
// with every long text's string, however short, unescaped in the body's own storage.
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
  using parlix::shell::ArgumentsRead;
  for (ArgumentsRead reads :
       {ArgumentsRead(prova::kLetti), ArgumentsRead(prova::kLettiLunghi), ArgumentsRead()}) {
    const parlix::shell::Payload expected = prova::atteso(body, reads);
    if (parlix::shell::members_from_body(body, reads) != expected) std::abort();
    if (parlix::shell::members_from_body(body, reads, 0) != expected) std::abort();
  }
  return 0;
}
