// Launch at login: an XDG autostart desktop entry.
#include <glib.h>

#include <fstream>

#include "gobj.hpp"
#include "gtk_app.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

// Wraps the argument in double quotes when it is empty or holds any reserved character, escaping
// as it goes; for example, my app becomes "my app", a$b becomes "a\$b", and 50% becomes 50%% with
// no quotes, since % is not reserved.
std::string quote_exec_argument(const std::string& arg) {
  // Desktop Entry Specification, "The Exec key": reserved characters need double quotes, and
  // inside them ", `, $ and \ take a backslash. A literal % is written %%.
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  // An empty argument starts out quoted, so it is written as "" and still counts as one argument.
  bool quote = arg.empty();
  for (char c : arg) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
    // The backslash goes in before the character it escapes; a single quote only forces quoting
    // and is not escaped.
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped.push_back('\\');
    if (c == '%') escaped.push_back('%');
    escaped.push_back(c);
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

XdgAutostart::XdgAutostart(std::string identifier, std::string name, std::vector<std::string> args,
                           std::filesystem::path executable)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      args_(std::move(args)),
      executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  // This resolves to the user's config folder (XDG_CONFIG_HOME, usually ~/.config) plus
  // autostart/<identifier>.desktop, and enable, disable and is_enabled all use this same path.
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (identifier_ + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  std::error_code ec;
  // A missing entry means disabled, not an error; only a failed check, such as a permission error,
  // is reported.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(path.string() + ": " + ec.message());
    return false;
  }
  GKeyFile* file = g_key_file_new();
  GErrorBox error;
  bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, error.out());
  // If Hidden is missing or unreadable, g_key_file_get_boolean gives FALSE with its error ignored,
  // so the entry counts as enabled; X-GNOME-Autostart-enabled is not read here.
  bool hidden = loaded && g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP,
                                                 G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
  g_key_file_free(file);
  if (!loaded) return fail(path.string() + ": " + error.message());
  return !hidden;
}

Result<void> XdgAutostart::enable() {
  if (executable_.empty()) return fail("the program's own path is unknown");
  // The program path comes first, then each argument, each quoted on its own; for example, /opt/a
  // b/app with {"--hidden"} gives "/opt/a b/app" --hidden.
  std::string exec = quote_exec_argument(executable_.string());
  for (const auto& arg : args_)
    exec += " " + quote_exec_argument(arg);

  auto path = entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());

  GKeyFile* file = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, name_.c_str());
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file, group, "X-GNOME-Autostart-enabled", TRUE);
  GErrorBox error;
  // Saving replaces the whole file, so enabling again drops any Hidden=true and is_enabled then
  // reports true.
  bool saved = g_key_file_save_to_file(file, path.c_str(), error.out());
  g_key_file_free(file);
  if (!saved) return fail(path.string() + ": " + error.message());
  return {};
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  std::error_code ec;
  // Removing a file that is not there sets no error, so disabling an entry that is not enabled
  // succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

}  // namespace parlix::shell::gtk
