// The updater's two HTTP exchanges share this GET.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater.hpp"

namespace parlix::shell::updater {

inline constexpr const char* USER_AGENT = "parlix-updater/1.0";

struct HttpResponse {
  long status = 0;
  std::string reason;  // the standard phrase of the status, else the server's
  std::vector<std::uint8_t> body;
};

std::string_view canonical_reason(long status);

// Fails only on transport errors, on a body over the limit and on a stalled transfer (timed on
// `clock`, the steady clock when none); any status is an answer.
Result<HttpResponse> http_get(const std::string& url, const char* accept, const HttpLimits& limits,
                              const Clock* clock = nullptr);

}  // namespace parlix::shell::updater
