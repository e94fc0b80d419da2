// Interim rule until the permission table lands: bare names go to the host's handler from a
// local page; everything else is refused.
#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace parlix::shell {

PageOrigin classify_origin(std::string_view page_url, std::string_view app_origin,
                           std::string_view, std::span<const std::string_view>) {
  if (page_url.starts_with(app_origin)) return {true, {}};
  return {false, std::string(page_url)};
}

namespace {
class InvokerProvvisorio final : public Invoker {
 public:
  explicit InvokerProvvisorio(CommandHandler host) : host_(std::move(host)) {}
  void handle(InvokeRequest request, const PageOrigin& origin) override {
    Resolver resolver = request.resolver;
    std::string name = request.name;
    if (!origin.local || name.starts_with("plugin:")) {
      resolver.reject("Command " + name + " not allowed by ACL");
      return;
    }
    if (!host_ || !host_(request)) resolver.reject("Command " + name + " not found");
  }

 private:
  CommandHandler host_;
};
}  // namespace

std::unique_ptr<Invoker> make_invoker(const context::ContestoApplicazione&, CommandHandler host) {
  return std::make_unique<InvokerProvvisorio>(std::move(host));
}

}  // namespace parlix::shell
