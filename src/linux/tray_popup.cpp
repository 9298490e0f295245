/*
 * Builds the GTK popup menu for a tray icon, updates its labels in place, and routes its
 * activations to the tray's handlers. It also holds helpers shared by the tray back ends:
 * dispatchers that reach a handler through a weak pointer, and the check and conversion of RGBA
 * images into pixbufs. Each GTK item points back to its MenuItem through object data, which lets
 * refresh relabel without rebuilding. Each text item also owns an Activation record that travels
 * with its signal connection. A dispatcher locks the handlers, copies the one function it needs,
 * and releases the lock before calling it.
 */
#include "linux/tray_area.h"

namespace velnor {
namespace {

// The object-data key under which each GTK item keeps a raw pointer to its MenuItem. That pointer
// stays valid while menu_ holds the item.
constexpr const char* ITEM_KEY = "velnor-menu-item";

// Holds the handlers weakly, so an open menu does not keep a removed tray's handlers alive.
// free_activation deletes the record when the signal connection goes.
struct Activation {
  std::weak_ptr<TrayHandlers> handlers;
  std::string item_id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  dispatch_tray_menu(a->handlers, a->item_id);
}

void free_activation(gpointer data, GClosure*) {
  delete static_cast<Activation*>(data);
}

}  // namespace

void dispatch_tray_menu(const std::weak_ptr<TrayHandlers>& handlers, const std::string& item_id) {
  auto h = handlers.lock();
  if (!h || !h->menu) return;
  // Copying the function and dropping the lock first lets the handler remove the tray, which
  // destroys this TrayHandlers, while the copy keeps running.
  auto handler = h->menu;
  h.reset();
  handler(item_id);
}

void dispatch_tray_icon(const std::weak_ptr<TrayHandlers>& handlers, const TrayIconEvent& event) {
  auto h = handlers.lock();
  if (!h || !h->icon) return;
  auto handler = h->icon;
  h.reset();
  handler(event);
}

void dispatch_tray_host_gone(const std::weak_ptr<TrayHandlers>& handlers) {
  auto h = handlers.lock();
  if (!h || !h->host_gone) return;
  auto handler = h->host_gone;
  h.reset();
  handler();
}

// The pixel buffer must hold exactly width × height × 4 bytes, so a 16×16 icon needs 1024. The
// 4096 cap also keeps width × 4 well within int for the rowstride.
bool usable_tray_image(const std::optional<Image>& icon) {
  return icon && icon->width > 0 && icon->height > 0 && icon->width <= 4096 &&
         icon->height <= 4096 && icon->rgba.size() == size_t{icon->width} * icon->height * 4;
}

GdkPixbuf* tray_pixbuf(const std::optional<Image>& icon) {
  if (!usable_tray_image(icon)) return nullptr;
  // The pixels are copied into GBytes. The pixbuf takes its own reference, so releasing ours
  // leaves the data alive for it.
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

TrayPopup::TrayPopup(MenuHandle menu, std::weak_ptr<TrayHandlers> handlers)
    : menu_(std::move(menu)), handlers_(std::move(handlers)) {}

TrayPopup::~TrayPopup() {
  if (widget_) gtk_widget_destroy(widget_);
}

// The old widget is destroyed first, so each popup shows the current items and their enabled
// states.
GtkMenu* TrayPopup::rebuild() {
  if (widget_) gtk_widget_destroy(widget_);
  widget_ = gtk_menu_new();
  if (menu_) {
    for (const auto& item : menu_->items) {
      GtkWidget* w;
      if (item->separator) {
        w = gtk_separator_menu_item_new();
      } else {
        // A plain label: no mnemonic, so an underscore is shown as written.
        w = gtk_menu_item_new_with_label(item->text.c_str());
        gtk_widget_set_sensitive(w, item->enabled);
        g_signal_connect_data(w, "activate", G_CALLBACK(on_activate),
                              new Activation{handlers_, item->id}, free_activation,
                              GConnectFlags(0));
      }
      // Separators are tagged as well, and refresh recognises and skips them.
      g_object_set_data(G_OBJECT(w), ITEM_KEY, item.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(widget_), w);
    }
  }
  gtk_widget_show_all(widget_);
  return GTK_MENU(widget_);
}

// Updates labels only. A change to enabled state or to the item list shows only after the next
// rebuild, and before the first rebuild this does nothing.
void TrayPopup::refresh() {
  if (!widget_) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget_));
  for (GList* c = children; c; c = c->next) {
    auto* item = static_cast<MenuItem*>(g_object_get_data(G_OBJECT(c->data), ITEM_KEY));
    if (item && !item->separator)
      gtk_menu_item_set_label(GTK_MENU_ITEM(c->data), item->text.c_str());
  }
  // The list belongs to the caller, but the widgets in it do not, so only the list is freed.
  g_list_free(children);
}

}  // namespace velnor
