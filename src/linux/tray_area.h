// The tray's pieces shared by its two realisations: a StatusNotifierItem
// exported on the session bus, and an XEmbed status icon where no
// StatusNotifierWatcher runs. Everything here lives on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace velnor {

// Where a tray icon's events go. Held weakly by whatever can outlive the icon
// (an open popup menu), so a removed icon's events go nowhere.
struct TrayHandlers {
  std::function<void(const std::string& item_id)> menu;
  std::function<void(const TrayIconEvent& event)> icon;
  std::function<void()> host_gone;  // nothing shows the icon any more
};

// Calls the menu handler, if the icon is still there. The handler is copied
// first: it may remove the icon that owns it.
void dispatch_tray_menu(const std::weak_ptr<TrayHandlers>& handlers, const std::string& item_id);
void dispatch_tray_icon(const std::weak_ptr<TrayHandlers>& handlers, const TrayIconEvent& event);
void dispatch_tray_host_gone(const std::weak_ptr<TrayHandlers>& handlers);

// One icon on the desktop. Destroying it takes it off the desktop.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The text of `item` changed; shows it if the item is in this icon's menu.
  virtual void item_text_changed(const MenuItemHandle& item) = 0;
};

struct TrayArea {
  std::map<std::string, std::shared_ptr<TrayIcon>> icons;
  unsigned builds = 0;  // numbers the bus names of successive items
  std::function<void()> hosts_changed;
  bool hosts_watched = false;
};

// A GtkMenu built from a menu's items as they read when it pops up; used for
// the XEmbed icon and for a host that asks the item to show its own menu.
class TrayPopup {
 public:
  TrayPopup(MenuHandle menu, std::weak_ptr<TrayHandlers> handlers);
  ~TrayPopup();
  TrayPopup(const TrayPopup&) = delete;
  TrayPopup& operator=(const TrayPopup&) = delete;

  // Builds the menu anew (dropping an earlier one) and returns it, unshown.
  GtkMenu* rebuild();
  // Carries a changed text into the menu on screen, if one is.
  void refresh();

 private:
  MenuHandle menu_;
  std::weak_ptr<TrayHandlers> handlers_;
  GtkWidget* widget_ = nullptr;
};

// The image as a pixbuf, or null when it is empty or its pixel count does not
// match its size.
GdkPixbuf* tray_pixbuf(const std::optional<Image>& icon);
bool usable_tray_image(const std::optional<Image>& icon);

// The well-known name of the n-th item this process exports.
std::string sni_bus_name(unsigned n);

Result<std::shared_ptr<TrayIcon>> build_sni_tray(const TraySpec& spec,
                                                 std::shared_ptr<TrayHandlers> handlers,
                                                 const std::string& bus_name);
Result<std::shared_ptr<TrayIcon>> build_xembed_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayHandlers> handlers);

// Call `appeared` each time a StatusNotifierWatcher comes onto the session bus,
// or a system tray takes the display's manager selection, after the watch has
// begun; hosts already there at the start are not reported. The watches last
// for the life of the process.
void watch_sni_hosts(std::function<void()> appeared);
void watch_xembed_hosts(std::function<void()> appeared);

}  // namespace velnor
