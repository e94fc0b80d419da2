// Content-Type of a served file: from the request path's extension, else from the body.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace parlix::context {

std::string_view tipo_contenuto(std::string_view percorso, std::span<const std::uint8_t> corpo);

}  // namespace parlix::context
