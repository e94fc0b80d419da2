// The system opener: the desktop's default application for an address or a file.
#include <gio/gio.h>

#include "gobj.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

Result<void> GioOpener::open_url(const std::string& url) {
  GErrorBox error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
    return fail(error.message("no application opens this address"));
  return {};
}

Result<void> GioOpener::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  GErrorBox error;
  GString_ uri(g_filename_to_uri(absolute.c_str(), nullptr, error.out()));
  if (!uri.get()) return fail(error.message());
  return open_url(uri.str());
}

}  // namespace parlix::shell::gtk
