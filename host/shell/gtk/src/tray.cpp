// Status-bar icon through libayatana-appindicator (StatusNotifierItem with a dbusmenu menu).
//
// What the library lets us see: the menu, shown by the desktop on a click, reports each chosen
// item. A plain left click is taken by the desktop to open the menu and never reaches us, so
// `on_click` is never called here. The icon's secondary activation (middle click) activates a
// target item, and the library honours only a target that is a shown entry of the indicator's
// own menu: the icon's `secondary_activation_item`, reported as the choice of that entry.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "gobj.hpp"
#include "image.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {

// The kind is fixed at construction and picks the widget that realize makes; separators get
// neither a label nor an activate handler.
enum class ItemKind { Plain, Check, Separator };

// A menu item kept as plain fields until realize makes its widget on the main thread. Setters may
// be called from any thread: they post to the main queue, update the fields, and update the widget
// too once it exists. Entries are made only through make_entry, so self_() can find the owning
// shared_ptr.
class GtkMenuEntry final : public MenuItem {
 public:
  GtkMenuEntry(std::shared_ptr<MainQueue> queue, ItemKind kind, std::string id, std::string text,
               bool checked)
      : queue_(std::move(queue)),
        kind_(kind),
        id_(std::move(id)),
        text_(std::move(text)),
        checked_(checked) {}

  std::string id() const override { return id_; }

  // The posted closure holds a shared_ptr from self_(), so the entry outlives the task. Text set
  // before realize is kept in text_ and becomes the label when the widget is made; a separator
  // stores the text but shows none.
  Result<void> set_text(std::string text) override {
    return queue_->post([self = self_(), text = std::move(text)] {
      self->text_ = text;
      if (self->widget_ && self->kind_ != ItemKind::Separator)
        gtk_menu_item_set_label(GTK_MENU_ITEM(self->widget_), text.c_str());
    });
  }

  Result<void> set_checked(bool checked) override {
    // The kind never changes after construction, so this check runs on the calling thread and
    // fails at once, without posting anything.
    if (kind_ != ItemKind::Check) return fail("the item " + id_ + " is not a check item");
    return queue_->post([self = self_(), checked] {
      self->checked_ = checked;
      // Before realize, only checked_ changes; realize later reads it for the initial mark.
      if (!self->widget_) return;
      // Setting the mark emits "activate" in GTK 3; a mark set by code is no menu choice.
      g_signal_handler_block(self->widget_, self->activate_handler_);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(self->widget_), checked);
      g_signal_handler_unblock(self->widget_, self->activate_handler_);
    });
  }

  // Main thread: the widget, made once.
  GtkWidget* realize(std::function<void(const std::string&)> on_choose) {
    // A second call returns the same widget and keeps the first on_choose, so an entry placed in a
    // later menu still reports to the first icon's handler.
    if (widget_) return widget_;
    switch (kind_) {
      case ItemKind::Plain:
        widget_ = gtk_menu_item_new_with_label(text_.c_str());
        break;
      case ItemKind::Check:
        widget_ = gtk_check_menu_item_new_with_label(text_.c_str());
        // The mark is set before the activate handler is connected, so the initial state never
        // reaches on_choose as a choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked_);
        break;
      case ItemKind::Separator:
        widget_ = gtk_separator_menu_item_new();
        break;
    }
    // Turns the widget's floating reference into one the entry owns, so the widget stays alive
    // apart from any menu that holds it.
    g_object_ref_sink(widget_);
    on_choose_ = std::move(on_choose);
    if (kind_ != ItemKind::Separator)
      activate_handler_ = g_signal_connect(widget_, "activate", G_CALLBACK(&on_activate), this);
    return widget_;
  }

  // The reference is weak so that the entry does not own itself; make_entry calls this right after
  // construction.
  void bind_self(const std::shared_ptr<GtkMenuEntry>& self) { self_ref_ = self; }

 private:
  std::shared_ptr<GtkMenuEntry> self_() { return self_ref_.lock(); }

  // Runs inside a GTK signal emission, so a listener's exception is logged and stops here.
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<GtkMenuEntry*>(data);
    if (!self->on_choose_) return;
    try {
      self->on_choose_(self->id_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shell: menu event: %s\n", e.what());
    }
  }

  std::shared_ptr<MainQueue> queue_;
  ItemKind kind_;
  std::string id_;
  std::string text_;
  bool checked_;
  GtkWidget* widget_ = nullptr;  // lives with the process, as the icon does
  gulong activate_handler_ = 0;
  std::function<void(const std::string&)> on_choose_;
  std::weak_ptr<GtkMenuEntry> self_ref_;
};

// This is the only place entries are made. Binding the self reference here is what lets the
// setters' closures keep the entry alive.
std::shared_ptr<GtkMenuEntry> make_entry(std::shared_ptr<MainQueue> queue, ItemKind kind,
                                         std::string id, std::string text, bool checked) {
  auto entry = std::make_shared<GtkMenuEntry>(std::move(queue), kind, std::move(id),
                                              std::move(text), checked);
  entry->bind_self(entry);
  return entry;
}

// Holds its items only. make_menu accepts items only if they are GtkMenuEntry, which lets
// build_icon cast them with static_cast.
class GtkMenuList final : public Menu {
 public:
  explicit GtkMenuList(std::vector<std::shared_ptr<MenuItem>> items) : items(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items;
};

// Setters post to the main queue. The tooltip becomes the indicator's title and the title becomes
// its label; none clears either with an empty string.
class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(std::shared_ptr<MainQueue> queue, AppIndicator* indicator,
                std::shared_ptr<Menu> menu)
      : queue_(std::move(queue)), indicator_(indicator), menu_(std::move(menu)) {}

  Result<void> set_tooltip(std::optional<std::string> tooltip) override {
    return queue_->post([indicator = indicator_, tooltip = std::move(tooltip)] {
      app_indicator_set_title(indicator, tooltip ? tooltip->c_str() : "");
    });
  }

  Result<void> set_title(std::optional<std::string> title) override {
    return queue_->post([indicator = indicator_, title = std::move(title)] {
      app_indicator_set_label(indicator, title ? title->c_str() : "", "");
    });
  }

 private:
  std::shared_ptr<MainQueue> queue_;
  AppIndicator* indicator_;  // lives with the process
  // The entries hold the handlers that the widgets' signals call.
  std::shared_ptr<Menu> menu_;
};

// Keeps ASCII letters, digits, '-', '_' and '.', and turns every other byte into '_'; for example
// "my icon/1" becomes "my_icon_1".
std::string file_safe(std::string text) {
  for (char& c : text)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') c = '_';
  return text;
}

}  // namespace

GtkTray::GtkTray(std::shared_ptr<MainQueue> queue, std::string identifier,
                 std::optional<RgbaImage> default_icon)
    : queue_(std::move(queue)), identifier_(std::move(identifier)), default_icon_(default_icon) {}

GtkTray::~GtkTray() = default;

Result<std::shared_ptr<MenuItem>> GtkTray::make_item(std::string id, std::string text) {
  return make_entry(queue_, ItemKind::Plain, std::move(id), std::move(text), false);
}

Result<std::shared_ptr<MenuItem>> GtkTray::make_check_item(std::string id, std::string text,
                                                           bool checked) {
  return make_entry(queue_, ItemKind::Check, std::move(id), std::move(text), checked);
}

// A separator's id is empty. The secondary-activation match skips an empty target, so a separator
// can never be that target.
Result<std::shared_ptr<MenuItem>> GtkTray::make_separator() {
  return make_entry(queue_, ItemKind::Separator, "", "", false);
}

// An empty list is accepted and gives an icon with an empty menu.
Result<std::shared_ptr<Menu>> GtkTray::make_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  for (const auto& item : items)
    if (!dynamic_cast<GtkMenuEntry*>(item.get()))
      return fail("a menu item that this tray did not make");
  return std::make_shared<GtkMenuList>(std::move(items));
}

// Runs build_icon on the main thread through the queue and hands back its result to the caller.
Result<std::shared_ptr<TrayIcon>> GtkTray::make_icon(TrayIconSpec spec) {
  return queue_->call<std::shared_ptr<TrayIcon>>(
      [this, spec = std::move(spec)]() mutable { return build_icon(std::move(spec)); });
}

Result<std::shared_ptr<TrayIcon>> GtkTray::build_icon(TrayIconSpec spec) {
  if (spec.id.empty()) return fail("a status-bar icon needs an id");
  if (by_id(spec.id)) return fail("a status-bar icon " + spec.id + " already exists");
  auto* list = dynamic_cast<GtkMenuList*>(spec.menu.get());
  // A spec without a menu is allowed; the icon then gets an empty GTK menu.
  if (spec.menu && !list) return fail("a menu that this tray did not make");

  // The indicator takes its image from a file: write the pixels where the session keeps
  // run-time files.
  std::optional<RgbaImage> image = spec.icon ? spec.icon : default_icon_;
  auto folder = std::filesystem::path(g_get_user_runtime_dir()) / identifier_;
  std::string icon_name = "tray-" + file_safe(spec.id);
  bool have_image = false;
  if (image) {
    std::error_code ec;
    // The error_code keeps a failure here from throwing; only write_png's result is checked.
    std::filesystem::create_directories(folder, ec);
    auto written =
        write_png(image->rgba, image->width, image->height, folder / (icon_name + ".png"));
    if (!written) return fail("status-bar icon image: " + written.error());
    have_image = true;
  }

  // The icon name has no extension. Once the theme path is set to the folder, the indicator finds
  // "tray-<id>.png" there; for id "main" that is "<runtime dir>/<identifier>/tray-main.png".
  AppIndicator* indicator =
      app_indicator_new(spec.id.c_str(), have_image ? icon_name.c_str() : identifier_.c_str(),
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (have_image) app_indicator_set_icon_theme_path(indicator, folder.c_str());
  app_indicator_set_title(indicator, spec.tooltip.c_str());

  // Captured by copy, so the entries' closures do not refer to spec. A null on_menu makes every
  // choice a no-op.
  auto on_menu = spec.on_menu;
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* secondary_target = nullptr;
  if (list) {
    for (const auto& item : list->items) {
      auto* entry = static_cast<GtkMenuEntry*>(item.get());
      GtkWidget* widget = entry->realize([on_menu](const std::string& id) {
        if (on_menu) on_menu(id);
      });
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      // When several entries share the target id, the last one appended becomes the target.
      if (!spec.secondary_activation_item.empty() && entry->id() == spec.secondary_activation_item)
        secondary_target = widget;
    }
  }
  // Shows every entry before the menu is handed over, which makes each one a shown entry the
  // secondary target may name.
  gtk_widget_show_all(menu);
  // The desktop shows the icon only once it has a menu.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (secondary_target) app_indicator_set_secondary_activate_target(indicator, secondary_target);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  // The icon keeps spec.menu, and with it the entries whose handlers the widgets call.
  auto icon = std::make_shared<IndicatorIcon>(queue_, indicator, spec.menu);
  std::lock_guard lock(mutex_);
  // The earlier by_id check means this insert never replaces an icon.
  icons_[spec.id] = icon;
  return std::shared_ptr<TrayIcon>(icon);
}

// Callable from any thread under the mutex; gives null for an unknown id.
std::shared_ptr<TrayIcon> GtkTray::by_id(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace parlix::shell::gtk
