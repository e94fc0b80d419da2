// Reads any bytes as a call's body and checks the arguments against what the JSON library's
// strict reader makes of the same bytes: as usual, and with every string member taken as a
// long one, unescaped in the body's own storage.
//
//   build-fuzz/host/fuzz/ipc/fuzz_corpo -dict=host/fuzz/ipc/corpo.dict -max_total_time=300
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/request_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using parlix::shell::Payload;
  const std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  const Payload expected = value.is_discarded()
                               ? Payload(std::vector<std::uint8_t>(data, data + size))
                               : Payload(std::move(value));
  if (parlix::shell::payload_from_body(body) != expected) std::abort();
  if (parlix::shell::payload_from_body(body, 0) != expected) std::abort();
  return 0;
}
