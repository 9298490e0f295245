// The application shell's tray and menu operations: a StatusNotifierItem where
// a watcher runs, else an XEmbed status icon, held under its id until removed.
#include "linux/gtk_platform.h"
#include "linux/tray_area.h"

namespace velnor {

Result<MenuItemHandle> GtkPlatform::create_menu_item(const std::string& id, const std::string& text,
                                                     bool enabled) {
  return std::make_shared<MenuItem>(MenuItem{id, text, enabled, false});
}

Result<MenuItemHandle> GtkPlatform::create_separator() {
  return std::make_shared<MenuItem>(MenuItem{"", "", true, true});
}

Result<MenuHandle> GtkPlatform::create_menu(const std::vector<MenuItemHandle>& items) {
  return std::make_shared<Menu>(Menu{items});
}

Result<void> GtkPlatform::set_menu_item_text(const MenuItemHandle& item, const std::string& text) {
  if (!item) return error("no menu item");
  item->text = text;
  if (tray_)
    for (auto& [id, icon] : tray_->icons) icon->item_text_changed(item);
  return ok();
}

Result<void> GtkPlatform::build_tray(const TraySpec& spec) {
  if (!tray_) tray_ = std::make_shared<TrayArea>();
  // Building an id again replaces its icon, handlers included, so one click
  // reaches one handler.
  tray_->icons.erase(spec.id);
  auto handlers = std::make_shared<TrayHandlers>();
  handlers->menu = [this, on = spec.on_menu](const std::string& item_id) {
    if (on) on(app_, item_id);
  };
  handlers->icon = [this, on = spec.on_icon](const TrayIconEvent& event) {
    if (on) on(app_, event);
  };
  // Out of the bus or X callback that noticed it: the icon is taken off as
  // removed, unless it was removed or built anew meanwhile.
  handlers->host_gone = [this, id = spec.id, mine = std::weak_ptr<TrayHandlers>(handlers)] {
    (void)post([this, id, mine] {
      if (mine.expired()) return;
      remove_tray(id);
      if (auto handler = tray_->hosts_changed) handler();
    });
  };
  auto sni = build_sni_tray(spec, handlers, sni_bus_name(++tray_->builds));
  if (sni) {
    tray_->icons[spec.id] = std::move(*sni);
    return ok();
  }
  auto xembed = build_xembed_tray(spec, handlers);
  if (xembed) {
    tray_->icons[spec.id] = std::move(*xembed);
    return ok();
  }
  return error(sni.error().text + "; " + xembed.error().text);
}

bool GtkPlatform::tray_exists(const std::string& id) {
  return tray_ && tray_->icons.count(id) > 0;
}

void GtkPlatform::remove_tray(const std::string& id) {
  if (!tray_) return;
  auto it = tray_->icons.find(id);
  if (it == tray_->icons.end()) return;
  auto icon = std::move(it->second);
  tray_->icons.erase(it);
  icon.reset();  // off the desktop once the map no longer knows it
}

void GtkPlatform::on_tray_hosts_changed(std::function<void()> handler) {
  if (!tray_) tray_ = std::make_shared<TrayArea>();
  tray_->hosts_changed = std::move(handler);
  if (tray_->hosts_watched) return;
  tray_->hosts_watched = true;
  // Run from an idle, out of the bus and X event callbacks, so the handler
  // may build a tray.
  auto report = [this] {
    (void)post([this] {
      if (auto handler = tray_->hosts_changed) handler();
    });
  };
  watch_sni_hosts(report);
  watch_xembed_hosts(report);
}

}  // namespace velnor
