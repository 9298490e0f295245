// The tray icon as an XEmbed status icon, for X11 desktops whose panel has a
// system tray but no StatusNotifierWatcher. GtkStatusIcon is deprecated but
// remains the way GTK 3 speaks that protocol.
#include <gdk/gdkx.h>

#include <utility>

#include "linux/tray_area.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velnor {
namespace {

// The system tray's manager selection of the default screen, on an X display.
std::optional<Atom> tray_selection(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
}

// Whether a system tray owns the manager selection; without one an XEmbed
// icon would never be seen.
bool system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  auto selection = tray_selection(display);
  return selection && XGetSelectionOwner(gdk_x11_display_get_xdisplay(display), *selection) != None;
}

struct ManagerWatch {
  Atom manager;
  Atom selection;
  std::function<void()> appeared;
};

// A system tray that takes the selection announces itself to every client
// with a MANAGER message on the root window.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<XEvent*>(xevent);
  const auto* watch = static_cast<ManagerWatch*>(data);
  if (e->type == ClientMessage && e->xclient.message_type == watch->manager &&
      static_cast<Atom>(e->xclient.data.l[1]) == watch->selection)
    watch->appeared();
  return GDK_FILTER_CONTINUE;
}

std::optional<TrayIconEvent::Button> button_of(guint button) {
  switch (button) {
    case 1:
      return TrayIconEvent::Button::left;
    case 2:
      return TrayIconEvent::Button::middle;
    case 3:
      return TrayIconEvent::Button::right;
    default:
      return std::nullopt;
  }
}

class XembedTray final : public TrayIcon {
 public:
  XembedTray(const TraySpec& spec, std::shared_ptr<TrayHandlers> handlers)
      : id_(spec.id),
        menu_on_left_(spec.menu_on_left_click),
        menu_on_right_(spec.menu_on_right_click),
        handlers_(std::move(handlers)),
        popup_(spec.menu, handlers_),
        icon_(gtk_status_icon_new()) {
    if (GdkPixbuf* pixbuf = tray_pixbuf(spec.icon)) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_status_icon_set_tooltip_text(icon_, spec.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~XembedTray() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }

  void item_text_changed(const MenuItemHandle&) override { popup_.refresh(); }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<XembedTray*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    TrayIconEvent event;
    event.tray_id = self->id_;
    event.button = *button;
    switch (e->type) {
      case GDK_BUTTON_PRESS:
        event.kind = TrayIconEvent::Kind::click;
        event.state = TrayIconEvent::State::pressed;
        break;
      case GDK_2BUTTON_PRESS:
        event.kind = TrayIconEvent::Kind::double_click;
        break;
      case GDK_BUTTON_RELEASE:
        event.kind = TrayIconEvent::Kind::click;
        event.state = TrayIconEvent::State::released;
        break;
      default:
        return FALSE;
    }
    // The menu opens as the button goes down, as menus on this desktop do.
    bool menu_button = (*button == TrayIconEvent::Button::left && self->menu_on_left_) ||
                       (*button == TrayIconEvent::Button::right && self->menu_on_right_);
    if (menu_button && e->type == GDK_BUTTON_PRESS)
      gtk_menu_popup_at_pointer(self->popup_.rebuild(), reinterpret_cast<GdkEvent*>(e));
    // Copied first: the handler may remove this icon.
    dispatch_tray_icon(std::weak_ptr<TrayHandlers>(self->handlers_), event);
    return TRUE;
  }

  // A system tray that goes away (the panel quit or restarted) leaves the
  // icon unembedded, shown nowhere.
  static void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
    auto* self = static_cast<XembedTray*>(data);
    if (gtk_status_icon_is_embedded(icon))
      self->embedded_ = true;
    else if (std::exchange(self->embedded_, false))
      dispatch_tray_host_gone(self->handlers_);
  }

  std::string id_;
  bool menu_on_left_, menu_on_right_;
  bool embedded_ = false;
  std::shared_ptr<TrayHandlers> handlers_;
  TrayPopup popup_;
  GtkStatusIcon* icon_;
};

}  // namespace

Result<std::shared_ptr<TrayIcon>> build_xembed_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayHandlers> handlers) {
  if (!system_tray_present()) return error("no system tray on the display");
  return std::shared_ptr<TrayIcon>(std::make_shared<XembedTray>(spec, std::move(handlers)));
}

void watch_xembed_hosts(std::function<void()> appeared) {
  GdkDisplay* display = gdk_display_get_default();
  auto selection = tray_selection(display);
  if (!selection) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window root = DefaultRootWindow(x);
  // The messages go to clients that listen for structure changes on the root.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, root, &attributes))
    XSelectInput(x, root, attributes.your_event_mask | StructureNotifyMask);
  auto* watch = new ManagerWatch{gdk_x11_get_xatom_by_name_for_display(display, "MANAGER"),
                                 *selection, std::move(appeared)};
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, watch);  // for good
}

}  // namespace velnor

#pragma GCC diagnostic pop
