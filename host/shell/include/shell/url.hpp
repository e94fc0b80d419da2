// The part of the WHATWG URL Standard that the host needs: parsing an absolute address (or one
// relative to a base) into its components and serialising it back exactly as the Standard does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlix::shell {

class Url {
 public:
  // The URL parser of the Standard; nothing when the input is not a valid URL. The input is UTF-8
  // (an invalid sequence counts as U+FFFD); with a base, relative references resolve against it.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }  // the serialisation
  std::string_view scheme() const;                   // lower case, without ":"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;  // serialised host, empty when there is none
  std::optional<std::uint16_t> port() const { return port_; }  // only an explicit, non-default port
  std::string_view path() const;
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  bool special() const;                              // http, https, ws, wss, ftp, file
  bool has_host() const { return host_start_ != host_end_ || host_present_; }
  // The path is one opaque text (mailto:, tel:, data:, javascript:, about:blank ...), not a list
  // of segments.
  bool has_opaque_path() const { return opaque_path_; }

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  std::string href_;
  // Offsets into href_ of each component, so that accessors are views of the serialisation.
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  bool host_present_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
  std::optional<std::uint16_t> port_;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_start_;
  std::optional<std::uint32_t> fragment_start_;

  friend class UrlBuilder;
};

}  // namespace parlix::shell
