/*
 * Keeps tray menus as plain shared records: items and separators are made with their enabled and
 * separator flags, a menu holds the item handles, and retitling writes into the shared item, so
 * every menu holding that handle sees the new text. The tray itself is never built.
 */
#include "platform/gtk_platform.h"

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
  item->text = text;
  return ok();
}
Result<void> GtkPlatform::build_tray(const TraySpec&) {
  return error("the tray is not built yet");
}
// Always false, so a close request on the main window quits instead of hiding it.
bool GtkPlatform::tray_exists(const std::string&) {
  return false;
}
void GtkPlatform::remove_tray(const std::string&) {}

}  // namespace velnor
