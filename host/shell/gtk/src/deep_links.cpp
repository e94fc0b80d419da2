// Deep links: the links a launch carries, the first launch's kept for get_current, every later
// launch's raised as an event in the running instance. The desktop opens a link by starting the
// program with it, so a later launch that carries links is that opening and nothing else.
#include <glib.h>

#include <cstdio>

#include "services_gtk.hpp"

namespace parlix::shell::gtk {

GtkDeepLinks::GtkDeepLinks(std::vector<std::string> schemes,
                           const std::vector<std::string>& launch_args)
    : schemes_(std::move(schemes)), launch_links_(link_arguments(schemes_, launch_args)) {}

std::vector<std::string> GtkDeepLinks::link_arguments(const std::vector<std::string>& schemes,
                                                      const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes) {
      if (arg.size() > scheme.size() && arg[scheme.size()] == ':' &&
          g_ascii_strncasecmp(arg.c_str(), scheme.c_str(), scheme.size()) == 0) {
        links.push_back(arg);
        break;
      }
    }
  }
  return links;
}

std::optional<std::vector<Url>> GtkDeepLinks::parse_links(const std::vector<std::string>& texts) {
  std::vector<Url> urls;
  for (const auto& text : texts) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

Result<std::optional<std::vector<Url>>> GtkDeepLinks::get_current() {
  if (launch_links_.empty()) return std::optional<std::vector<Url>>();
  auto urls = parse_links(launch_links_);
  if (!urls) return fail("the program was launched with a link that is not a valid URL");
  return urls;
}

void GtkDeepLinks::on_open_url(std::function<void(std::vector<Url>)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

bool GtkDeepLinks::raise_from_args(const std::vector<std::string>& args) {
  auto links = link_arguments(schemes_, args);
  if (links.empty()) return false;
  // One link that does not parse spoils the whole event, as a list that is not one would.
  auto urls = parse_links(links);
  if (!urls) return true;
  std::vector<std::function<void(std::vector<Url>)>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    try {
      listener(*urls);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shell: deep-link listener: %s\n", e.what());
    }
  }
  return true;
}

}  // namespace parlix::shell::gtk
