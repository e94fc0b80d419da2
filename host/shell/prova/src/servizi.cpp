// The fake services: each records its requests and honours the refusals a test set.
#include <algorithm>

#include "shell/prova/prova.hpp"

namespace parlix::shell::prova {

// ---- Clock and runtime ----

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::call_at(TimePoint when, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(when, std::move(fn));
  }
  // notify_all runs after the lock is released. It wakes wait_pending callers, and call_at is the
  // only place that notifies.
  changed_.notify_all();
}

void VirtualClock::advance(Duration d) {
  std::unique_lock lock(mutex_);
  const TimePoint target = now_ + d;
  // Equal times run in insertion order, since the multimap keeps it. A callback added during
  // advance whose time is at or before target also runs in this same call.
  while (!due_.empty() && due_.begin()->first <= target) {
    auto first = due_.begin();
    // now_ moves to the callback's due time before it runs, so the callback sees its own time. max
    // stops time from going back when something was scheduled in the past: from 0 with callbacks
    // at 5 and 20, advance(10) runs the first at 5 and then leaves now at 10.
    now_ = std::max(now_, first->first);
    auto fn = std::move(first->second);
    due_.erase(first);
    // The lock is released around fn, so the callback may call now or call_at without deadlocking.
    lock.unlock();
    fn();
    lock.lock();
  }
  // Time reaches target even when no callback was due.
  now_ = target;
}

std::size_t VirtualClock::pending() const {
  std::lock_guard lock(mutex_);
  return due_.size();
}

void VirtualClock::wait_pending(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // Returns at once for n = 0. Entries removed by advance send no notification, so this waits only
  // for growth.
  changed_.wait(lock, [&] { return due_.size() >= n; });
}

void ManualRuntime::spawn(Task task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

void ManualRuntime::spawn_after(Clock::Duration delay, Task task) {
  // The task reaches the queue only when the clock passes now + delay, and it still runs only
  // through run_pending: spawn_after(5s), advance(5s), run_pending. The callback captures this, so
  // the runtime must outlive it.
  clock_.call_at(clock_.now() + delay, [this, task = std::move(task)]() mutable {
    spawn(std::move(task));
  });
}

// Works like run_main: tasks spawned by running tasks also run in this call, and the count
// includes them.
std::size_t ManualRuntime::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t ManualRuntime::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// ---- Record ----

void Registro::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Registro::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Registro::clear() {
  std::lock_guard lock(mutex_);
  // Only the record is cleared; refusals set with rifiuta stay in force.
  entries_.clear();
}

void Registro::rifiuta(const std::string& op, std::string text) {
  std::lock_guard lock(mutex_);
  // A second refusal for the same op replaces the earlier text.
  refused_[op] = std::move(text);
}

void Registro::accetta(const std::string& op) {
  std::lock_guard lock(mutex_);
  refused_.erase(op);
}

Result<void> Registro::request(const std::string& op, std::string entry) {
  std::lock_guard lock(mutex_);
  // With an empty entry only the op is recorded, otherwise "op entry": request("tray.icon",
  // "main") records "tray.icon main". Recording and the refusal check share one lock, so refused
  // requests appear in order too.
  entries_.push_back(entry.empty() ? op : op + " " + entry);
  if (auto it = refused_.find(op); it != refused_.end()) return fail(it->second);
  return {};
}

// ---- Tray ----

Result<void> ProvaMenuItem::set_text(std::string text) {
  if (auto r = registro_.request("item.text", id_ + " " + text); !r) return r;
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  return {};
}

Result<void> ProvaMenuItem::set_checked(bool checked) {
  if (auto r = registro_.request("item.checked", id_ + (checked ? " true" : " false")); !r) {
    return r;
  }
  std::lock_guard lock(mutex_);
  checked_ = checked;
  return {};
}

std::string ProvaMenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::optional<bool> ProvaMenuItem::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

Result<void> ProvaTrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  if (auto r = registro_.request("tray.tooltip", tooltip.value_or("<none>")); !r) return r;
  std::lock_guard lock(mutex_);
  tooltip_ = std::move(tooltip);
  return {};
}

Result<void> ProvaTrayIcon::set_title(std::optional<std::string> title) {
  if (auto r = registro_.request("tray.title", title.value_or("<none>")); !r) return r;
  std::lock_guard lock(mutex_);
  title_ = std::move(title);
  return {};
}

std::optional<std::string> ProvaTrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::optional<std::string> ProvaTrayIcon::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

Result<std::shared_ptr<MenuItem>> ProvaTray::make_item(std::string id, std::string text) {
  if (auto r = registro_.request("tray.item", id); !r) return std::unexpected(r.error());
  // Plain items are made with no checked state, which is what keeps choose from flipping them.
  return std::make_shared<ProvaMenuItem>(registro_, std::move(id), std::move(text), std::nullopt);
}

Result<std::shared_ptr<MenuItem>> ProvaTray::make_check_item(std::string id, std::string text,
                                                             bool checked) {
  if (auto r = registro_.request("tray.check_item", id + (checked ? " true" : " false")); !r) {
    return std::unexpected(r.error());
  }
  return std::make_shared<ProvaMenuItem>(registro_, std::move(id), std::move(text), checked);
}

Result<std::shared_ptr<MenuItem>> ProvaTray::make_separator() {
  if (auto r = registro_.request("tray.separator", ""); !r) return std::unexpected(r.error());
  // A separator is an item with empty id and text.
  return std::make_shared<ProvaMenuItem>(registro_, "", "", std::nullopt);
}

Result<std::shared_ptr<Menu>> ProvaTray::make_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  // The record holds the number of items, e.g. "tray.menu 3".
  if (auto r = registro_.request("tray.menu", std::to_string(items.size())); !r) {
    return std::unexpected(r.error());
  }
  auto menu = std::make_shared<ProvaMenu>();
  menu->items = std::move(items);
  return menu;
}

Result<std::shared_ptr<TrayIcon>> ProvaTray::make_icon(TrayIconSpec spec) {
  if (auto r = registro_.request("tray.icon", spec.id); !r) return std::unexpected(r.error());
  auto icon = std::make_shared<ProvaTrayIcon>(registro_, spec);
  std::lock_guard lock(mutex_);
  // An icon with an id already in use replaces the earlier one, so icon() then finds only the
  // newest.
  icons_[spec.id] = icon;
  return icon;
}

std::shared_ptr<TrayIcon> ProvaTray::by_id(const std::string& id) { return icon(id); }

std::shared_ptr<ProvaTrayIcon> ProvaTray::icon(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

// ---- Notifications ----

Result<NotificationPermission> ProvaNotifications::permission_state() {
  // Refusals are never consulted here; the call is counted and recorded, and gives permission when
  // a test set one, otherwise Granted.
  ++permission_queries;
  registro_.add("notification.permission");
  return permission.value_or(NotificationPermission::Granted);
}

Result<void> ProvaNotifications::show(NotificationSpec spec) {
  if (auto r = registro_.request("notification.show", spec.title); !r) return r;
  std::lock_guard lock(mutex_);
  shown_.push_back(std::move(spec));
  return {};
}

std::vector<NotificationSpec> ProvaNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

// ---- Launch at login ----

Result<bool> ProvaAutostart::is_enabled() {
  if (auto r = registro_.request("autostart.is_enabled", ""); !r) return std::unexpected(r.error());
  return enabled.load();
}

Result<void> ProvaAutostart::enable() {
  if (auto r = registro_.request("autostart.enable", ""); !r) return r;
  enabled = true;
  return {};
}

Result<void> ProvaAutostart::disable() {
  if (auto r = registro_.request("autostart.disable", ""); !r) return r;
  enabled = false;
  return {};
}

// ---- Deep links ----

Result<std::optional<std::vector<Url>>> ProvaDeepLinks::get_current() {
  if (auto r = registro_.request("deeplink.current", ""); !r) return std::unexpected(r.error());
  // launch_links is returned as it stands; nullopt reports that no links came with the launch.
  return launch_links;
}

void ProvaDeepLinks::on_open_url(std::function<void(std::vector<Url>)> listener) {
  registro_.add("deeplink.listen");
  std::lock_guard lock(mutex_);
  // Listeners are never removed, so each one registered gets every later event.
  listeners_.push_back(std::move(listener));
}

void ProvaDeepLinks::open(const std::string& json_array) {
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an array, so
  // the event is dropped silently. "[]" still calls the listeners with an empty list.
  auto parsed = nlohmann::json::parse(json_array, nullptr, false);
  if (!parsed.is_array()) return;
  std::vector<Url> urls;
  for (const auto& item : parsed) {
    if (!item.is_string()) return;
    auto url = Url::parse(item.get<std::string>());
    // One entry that is not a string or does not parse drops the whole event, including the valid
    // entries before it.
    if (!url) return;
    urls.push_back(*url);
  }
  std::vector<std::function<void(std::vector<Url>)>> listeners;
  {
    std::lock_guard lock(mutex_);
    // Listeners are copied under the lock and called outside it. A listener may then register
    // another without deadlock, and the new one misses this event.
    listeners = listeners_;
  }
  for (auto& l : listeners) l(urls);
}

// ---- Credential store ----

class ProvaCredentialEntry final : public CredentialEntry {
 public:
  ProvaCredentialEntry(ProvaCredentialStore& store, std::pair<std::string, std::string> key)
      : store_(store), key_(std::move(key)) {}

  CredentialResult<std::vector<std::uint8_t>> get_secret() override {
    // The record holds only the account, not the service. fail_get is checked before the lookup
    // and fails with fail_kind.
    store_.registro_.add("credential.get " + key_.second);
    if (store_.fail_get) return std::unexpected(CredentialError{store_.fail_kind, *store_.fail_get});
    std::lock_guard lock(store_.mutex_);
    auto it = store_.items_.find(key_);
    if (it == store_.items_.end()) {
      // A missing item is always NotFound, whatever fail_kind is.
      return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "nessun elemento"});
    }
    return it->second;
  }

  CredentialResult<void> set_secret(std::span<const std::uint8_t> secret) override {
    store_.registro_.add("credential.set " + key_.second);
    if (store_.fail_set) return std::unexpected(CredentialError{store_.fail_kind, *store_.fail_set});
    std::lock_guard lock(store_.mutex_);
    // Overwrites any earlier secret. writes counts only successful sets; put is not counted.
    store_.items_[key_] = {secret.begin(), secret.end()};
    ++store_.writes;
    return {};
  }

  CredentialResult<void> remove() override {
    store_.registro_.add("credential.remove " + key_.second);
    if (store_.fail_remove) return std::unexpected(CredentialError{store_.fail_kind, *store_.fail_remove});
    std::lock_guard lock(store_.mutex_);
    // Removing a missing item fails with NotFound.
    if (store_.items_.erase(key_) == 0) {
      return std::unexpected(CredentialError{CredentialError::Kind::NotFound, "nessun elemento"});
    }
    return {};
  }

 private:
  ProvaCredentialStore& store_;
  std::pair<std::string, std::string> key_;
};

CredentialResult<std::unique_ptr<CredentialEntry>> ProvaCredentialStore::entry(
    const std::string& service, const std::string& account) {
  // fail_entry always uses Kind::Other rather than fail_kind, and nothing is recorded.
  if (fail_entry) return std::unexpected(CredentialError{CredentialError::Kind::Other, *fail_entry});
  // The entry holds a reference to this store and must not outlive it. It is made even when no
  // item exists; each call looks the item up anew.
  return std::make_unique<ProvaCredentialEntry>(*this, std::make_pair(service, account));
}

std::optional<std::vector<std::uint8_t>> ProvaCredentialStore::item(
    const std::string& service, const std::string& account) const {
  // item, put and size skip the record and every fail_ setting.
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void ProvaCredentialStore::put(const std::string& service, const std::string& account,
                               std::vector<std::uint8_t> v) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = std::move(v);
}

std::size_t ProvaCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// ---- Opener ----

Result<void> ProvaOpener::open_url(const std::string& url) {
  if (auto r = registro_.request("opener.url", url); !r) return r;
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

Result<void> ProvaOpener::open_path(const std::filesystem::path& path) {
  if (auto r = registro_.request("opener.path", path.string()); !r) return r;
  std::lock_guard lock(mutex_);
  opened_.push_back(path.string());
  return {};
}

std::vector<std::string> ProvaOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// ---- Native webview ----

bool ProvaNativeWebview::add_master_key_method(std::function<std::vector<std::uint8_t>()> provider) {
  // The first call installs the provider and returns true. Later calls return false and keep the
  // first provider; a test that sets class_has_method beforehand makes the first call refuse too.
  if (class_has_method) return false;
  class_has_method = true;
  master_key = std::move(provider);
  return true;
}

}  // namespace parlix::shell::prova
