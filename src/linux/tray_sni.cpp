// The tray icon as a StatusNotifierItem: the item and its dbusmenu exported on
// a session-bus connection of its own, so removing the icon is closing that
// connection and the item leaves the bus with everything it owned.
#include <gio/gio.h>
#include <unistd.h>

#include <utility>

#include "linux/tray_area.h"
#include "linux/tray_dbusmenu.h"

namespace velnor {
namespace {

// ITEM_PATH is where hosts look for the item, and the item's Menu property points them to
// MENU_PATH.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// The limit on each synchronous bus call that start makes, 3 seconds, so a stalled bus cannot
// block tray creation indefinitely.
constexpr int BUS_TIMEOUT_MS = 3000;
// These are the D-Bus RequestName flag that refuses to wait in the owner queue and the reply
// meaning the caller now owns the name.
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;

// interfaces[0] is the item and interfaces[1] is the menu, and export_objects relies on this
// order.
constexpr const char* INTROSPECTION = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// The XML is parsed on first use and kept for the life of the process, shared by every tray.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  return info;
}

// Takes ownership of err and frees it. Stripping the remote error removes the D-Bus error name
// from the message, and a null error yields "unknown error".
std::string take_message(GError* err) {
  if (err) g_dbus_error_strip_remote_error(err);
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// The strings are copied, so the result outlives the variant it came from.
std::vector<std::string> strings_of(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const gchar* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

// The image as hosts take it: width, height and ARGB32 pixels in network byte order.
GVariant* pixmaps(const std::optional<Image>& icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (usable_tray_image(icon)) {
    std::vector<uint8_t> argb(icon->rgba.size());
    // Moves alpha from last to first: the bytes R,G,B,A = 10,20,30,255 become 255,10,20,30.
    for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // The fixed array copies the bytes, so the local vector may go when the function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  // An unusable image yields an empty array, which hosts read as no pixmap.
  return g_variant_builder_end(&b);
}

GVariant* no_pixmaps() {
  return pixmaps(std::nullopt);
}

// A session-bus connection of our own: closing it takes off the bus whatever
// it owned, and the bus going away does not end the program.
GDBusConnection* new_session_connection(GError** err) {
  // Looks up the session bus address and opens a private connection to it. It is not the shared
  // one that g_bus_get hands out, so closing it affects no other user.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err);
  if (!address) return nullptr;
  // MESSAGE_BUS_CONNECTION makes the connection register with the bus and get a unique name, as
  // name ownership requires.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err);
  g_free(address);
  return bus;
}

class SniTray;
using WeakTray = std::weak_ptr<SniTray>;

// Destroy-notify for the weak pointers given to GDBus and the name watch. A callback that outlives
// its tray finds the pointer expired instead of keeping the tray alive.
void free_weak(gpointer data) {
  delete static_cast<WeakTray*>(data);
}

// Serves org.kde.StatusNotifierItem and com.canonical.dbusmenu for one tray icon. It must live in
// a shared_ptr before start, because every registration holds weak_from_this. Bus callbacks lock
// that weak pointer, then reach item_call, item_property, menu_call or menu_property. Menu
// activity becomes handler calls through dispatch_tray_menu and dispatch_tray_icon.
class SniTray final : public TrayIcon, public std::enable_shared_from_this<SniTray> {
 public:
  // menu_ is never null, and an empty Menu stands in for none. popup_ is declared after menu_ and
  // handlers_, so both are set before it copies them.
  SniTray(const TraySpec& spec, std::shared_ptr<TrayHandlers> handlers)
      : id_(spec.id),
        tooltip_(spec.tooltip),
        menu_(spec.menu ? spec.menu : std::make_shared<Menu>()),
        menu_on_left_(spec.menu_on_left_click),
        menu_on_right_(spec.menu_on_right_click),
        icon_(usable_tray_image(spec.icon) ? spec.icon : std::nullopt),
        handlers_(std::move(handlers)),
        popup_(menu_, handlers_) {}

  // The watch goes first, so a vanish report cannot arrive mid-teardown. The objects are then
  // unregistered and the connection closed, which releases the bus name with it. A partly started
  // tray is torn down the same way.
  ~SniTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (!bus_) return;
    if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
    if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // The objects are exported before the name is claimed, so a host that sees the name finds them.
  // The name is claimed before the watcher is told, so the watcher can resolve it. Any failure
  // returns early, and the destructor undoes whatever was done.
  Result<void> start(const std::string& bus_name) {
    bus_name_ = bus_name;
    GError* err = nullptr;
    bus_ = new_session_connection(&err);
    if (!bus_) return error("no session bus: " + take_message(err));

    if (auto r = export_objects(); !r) return r;

    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), NAME_FLAG_DO_NOT_QUEUE),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, &err);
    if (!reply) return error("cannot own " + bus_name_ + ": " + take_message(err));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Any other answer, such as another connection holding the name, counts as taken, since
    // DO_NOT_QUEUE rules out waiting for it.
    if (answer != NAME_PRIMARY_OWNER) return error(bus_name_ + " is taken");

    if (auto r = register_with_watcher(); !r) return r;
    // Only a vanish is watched, so a later return of the watcher does not reach this tray.
    watch_ = g_bus_watch_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            nullptr, on_watcher_vanished,
                                            new WeakTray(weak_from_this()), free_weak);
    return ok();
  }

  // The local popup is relabelled first. An item that is not in this menu changes nothing on the
  // bus.
  void item_text_changed(const MenuItemHandle& item) override {
    popup_.refresh();
    auto id = dbusmenu_id_of(*menu_, item.get());
    if (!id || !bus_) return;
    g_dbus_connection_emit_signal(bus_, nullptr, MENU_PATH, MENU_INTERFACE,
                                  "ItemsPropertiesUpdated", dbusmenu_label_changed(*menu_, *id),
                                  nullptr);
    // Some hosts only re-read a menu whose layout revision moved.
    g_dbus_connection_emit_signal(bus_, nullptr, MENU_PATH, MENU_INTERFACE, "LayoutUpdated",
                                  g_variant_new("(ui)", ++revision_, 0), nullptr);
  }

  // Scroll is answered and otherwise ignored. For the clicks, the reply goes out before the popup
  // and the handler run, so a slow handler or one that removes the tray does not hold the host's
  // call.
  void item_call(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    gint32 x = 0, y = 0;
    if (g_str_equal(method, "Scroll")) {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(inv, nullptr);
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::click;
    event.state = TrayIconEvent::State::released;
    event.tray_id = id_;
    if (g_str_equal(method, "Activate")) {
      event.button = TrayIconEvent::Button::left;
      if (menu_on_left_) popup_at(x, y);
    } else if (g_str_equal(method, "SecondaryActivate")) {
      // A secondary activation is reported as a middle-button click.
      event.button = TrayIconEvent::Button::middle;
    } else {  // ContextMenu: the host wants the item to show its menu
      event.button = TrayIconEvent::Button::right;
      if (menu_on_right_) popup_at(x, y);
    }
    dispatch_tray_icon(handlers_, event);
  }

  // ItemIsMenu mirrors menu_on_left_, telling hosts that a left click opens the menu.
  GVariant* item_property(const gchar* name) {
    if (g_str_equal(name, "Category")) return g_variant_new_string("ApplicationStatus");
    if (g_str_equal(name, "Id")) return g_variant_new_string(id_.c_str());
    if (g_str_equal(name, "Title")) return g_variant_new_string("");
    if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
    if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
    if (g_str_equal(name, "IconPixmap")) return pixmaps(icon_);
    if (g_str_equal(name, "OverlayIconPixmap") || g_str_equal(name, "AttentionIconPixmap"))
      return no_pixmaps();
    if (g_str_equal(name, "ToolTip"))
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_.c_str(), "");
    if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(menu_on_left_);
    if (g_str_equal(name, "Menu")) return g_variant_new_object_path(MENU_PATH);
    return g_variant_new_string("");  // the icon, overlay and attention names and the movie
  }

  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    if (g_str_equal(method, "GetLayout")) {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      // @as gives a new reference to the names, which is released once they are copied.
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      GVariant* layout = dbusmenu_layout(*menu_, parent, depth, strings_of(names));
      g_variant_unref(names);
      if (!layout) return unknown_item(inv);
      // The current revision goes with the layout, so hosts can compare it with the one in
      // LayoutUpdated.
      g_dbus_method_invocation_return_value(inv,
                                            g_variant_new("(u@(ia{sv}av))", revision_, layout));
    } else if (g_str_equal(method, "GetGroupProperties")) {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      auto wanted = strings_of(names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      // Unknown ids are left out of the reply rather than raising an error.
      for (int id : ids_or_all(ids))
        if (GVariant* props = dbusmenu_properties(*menu_, id, wanted))
          g_variant_builder_add(&b, "(i@a{sv})", id, props);
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (g_str_equal(method, "GetProperty")) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      // Filtering by the one name means a property that an item lacks, such as "label" on a
      // separator, also answers UnknownItem.
      GVariant* props = dbusmenu_properties(*menu_, id, {name});
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      // Sinking and then unreffing frees the floating properties map, while value keeps its own
      // reference.
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (!value) return unknown_item(inv);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (g_str_equal(method, "Event")) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // The root is accepted but never chooses anything.
      if (!dbusmenu_item(*menu_, id) && id != 0) return unknown_item(inv);
      std::string chosen = clicked_item(id, event);
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (!chosen.empty()) dispatch_tray_menu(handlers_, chosen);
    } else if (g_str_equal(method, "EventGroup")) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::string> chosen;
      gint32 id = 0;
      const gchar* event = nullptr;
      // The valid events are collected first, and the unknown ids go back as idErrors. Handlers
      // run only after the reply is sent.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (!dbusmenu_item(*menu_, id) && id != 0) {
          g_variant_builder_add(&errors, "i", id);
          continue;
        }
        if (auto item = clicked_item(id, event); !item.empty()) chosen.push_back(item);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
      for (const auto& item : chosen) dispatch_tray_menu(handlers_, item);
    } else if (g_str_equal(method, "AboutToShow")) {
      // The menu is complete before it is shown, so no update is ever needed.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else {  // AboutToShowGroup
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      GVariantBuilder updates, errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // The updates list stays empty. Ids other than the root that name no item are listed as
      // errors.
      for (int id : ids_or_all(ids))
        if (id != 0 && !dbusmenu_item(*menu_, id)) g_variant_builder_add(&errors, "i", id);
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
    }
  }

  GVariant* menu_property(const gchar* name) {
    // The dbusmenu protocol version that this server reports.
    if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
    if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
    if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
  }

 private:
  Result<void> export_objects();

  // Asks the watcher to show the item under its bus name. A missing watcher gets its own message,
  // so the caller can fall back to another tray kind.
  Result<void> register_with_watcher() {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS,
        nullptr, &err);
    if (!reply) {
      if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        // The message is replaced by a fixed one, so err is freed directly here instead of through
        // take_message.
        g_error_free(err);
        return error("no StatusNotifierWatcher on the session bus");
      }
      return error("the StatusNotifierWatcher refused the item: " + take_message(err));
    }
    g_variant_unref(reply);
    return ok();
  }

  // The panel that showed the item has gone (a watcher that comes back has
  // forgotten the item, and the tray is built again then).
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    if (auto self = static_cast<WeakTray*>(data)->lock()) dispatch_tray_host_gone(self->handlers_);
  }

  void popup_at(int x, int y);

  // Only a click on a text item chooses it; opening and closing the menu,
  // hovering, and a click on the root or the separator choose nothing.
  std::string clicked_item(int id, const gchar* event) const {
    // An unknown or root id finds no item, so it yields an empty id, just as a disabled item does.
    const MenuItem* item = dbusmenu_item(*menu_, id);
    if (!item || item->separator || !item->enabled || !g_str_equal(event, "clicked")) return {};
    return item->id;
  }

  // An empty request means every id. With 2 items it yields {0, 1, 2}.
  std::vector<int> ids_or_all(GVariant* ai) const {
    std::vector<int> ids;
    gsize n = 0;
    const gint32* raw =
        static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
    ids.assign(raw, raw + n);
    if (ids.empty())
      for (size_t i = 0; i <= menu_->items.size(); ++i) ids.push_back(static_cast<int>(i));
    return ids;
  }

  // The dbusmenu error returned for ids that name no item.
  static void unknown_item(GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error.UnknownItem",
                                               "no such menu item");
  }

  std::string id_, tooltip_;
  MenuHandle menu_;
  bool menu_on_left_, menu_on_right_;
  std::optional<Image> icon_;
  std::shared_ptr<TrayHandlers> handlers_;
  TrayPopup popup_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  // Starts at 1 and goes up with each label change. GetLayout returns the same counter.
  guint32 revision_ = 1;
};

// Each handler locks the weak tray. When the tray is gone, the call gets an error instead of
// reaching freed state.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  // Holding the item keeps it alive should a handler remove it.
  if (auto self = static_cast<WeakTray*>(data)->lock()) return self->item_call(method, params, inv);
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject",
                                             "the item is gone");
}

// Property reads go through the same weak lookup as method calls.
GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** err, gpointer data) {
  if (auto self = static_cast<WeakTray*>(data)->lock()) return self->item_property(name);
  g_set_error_literal(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
  return nullptr;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  if (auto self = static_cast<WeakTray*>(data)->lock()) return self->menu_call(method, params, inv);
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject",
                                             "the menu is gone");
}

GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** err, gpointer data) {
  if (auto self = static_cast<WeakTray*>(data)->lock()) return self->menu_property(name);
  g_set_error_literal(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the menu is gone");
  return nullptr;
}

// The setter is null because every exported property is read-only.
const GDBusInterfaceVTable ITEM_VTABLE = {item_method, item_get, nullptr, {}};
const GDBusInterfaceVTable MENU_VTABLE = {menu_method, menu_get, nullptr, {}};

Result<void> SniTray::export_objects() {
  GError* err = nullptr;
  // Each registration gets its own WeakTray, which free_weak deletes on unregister.
  item_reg_ = g_dbus_connection_register_object(bus_, ITEM_PATH, introspection()->interfaces[0],
                                                &ITEM_VTABLE, new WeakTray(weak_from_this()),
                                                free_weak, &err);
  if (!item_reg_) return error("cannot export the tray item: " + take_message(err));
  menu_reg_ = g_dbus_connection_register_object(bus_, MENU_PATH, introspection()->interfaces[1],
                                                &MENU_VTABLE, new WeakTray(weak_from_this()),
                                                free_weak, &err);
  if (!menu_reg_) return error("cannot export the tray menu: " + take_message(err));
  return ok();
}

struct PopupPlace {
  int x, y;
};

// push_in lets GTK shift the menu so that it stays on screen near the host's point.
void place_popup(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
  auto* at = static_cast<PopupPlace*>(data);
  *x = at->x;
  *y = at->y;
  *push_in = TRUE;
}

// The host gives screen coordinates and no input event to anchor the menu
// to, which only the older placement call accepts.
void SniTray::popup_at(int x, int y) {
  // Static because GTK keeps the data pointer with the menu and may reposition later. Every tray
  // shares it, so the latest popup's point wins.
  static PopupPlace place;
  place = {x, y};
  GtkMenu* menu = popup_.rebuild();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Button 0 is passed because the popup is not tied to a button press, and the time comes from
  // the current event, if any.
  gtk_menu_popup(menu, nullptr, nullptr, place_popup, &place, 0, gtk_get_current_event_time());
#pragma GCC diagnostic pop
}

// Watching for a watcher that comes later. The first report of the name is
// the state at the start, which is not news.
struct HostWatch {
  std::function<void()> appeared;
  // False until the first report, present or absent, arrives.
  bool started = false;
};

void host_present(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  // The first report only marks the start. A watcher present at start, then gone and back, calls
  // appeared once, on its return.
  if (std::exchange(watch->started, true)) watch->appeared();
}

void host_absent(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<HostWatch*>(data)->started = true;
}

void free_host_watch(gpointer data) {
  delete static_cast<HostWatch*>(data);
}

// Finding the bus can start one (autolaunch): done off the main thread.
void connect_in_thread(GTask* task, gpointer, gpointer, GCancellable*) {
  // The connection is handed to the main thread as the task result, and the task unrefs it if
  // nobody takes it.
  GError* err = nullptr;
  if (GDBusConnection* bus = new_session_connection(&err))
    g_task_return_pointer(task, bus, g_object_unref);
  else
    g_task_return_error(task, err);
}

// Runs on the main context once the thread is done. From here the HostWatch is owned by the watch,
// or freed when there is no bus.
void host_bus_connected(GObject*, GAsyncResult* result, gpointer data) {
  GError* err = nullptr;
  auto* bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &err));
  if (!bus) {  // without a session bus no watcher can come
    g_error_free(err);
    free_host_watch(data);
    return;
  }
  // The watch keeps the connection for the life of the process.
  g_bus_watch_name_on_connection(bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, host_present,
                                 host_absent, data, free_host_watch);
  // Drops the task's reference, and the watch keeps its own.
  g_object_unref(bus);
}

}  // namespace

void watch_sni_hosts(std::function<void()> appeared) {
  GTask* task =
      g_task_new(nullptr, nullptr, host_bus_connected, new HostWatch{std::move(appeared)});
  g_task_run_in_thread(task, connect_in_thread);
  // Running keeps its own reference to the task, so releasing ours here is enough.
  g_object_unref(task);
}

Result<std::shared_ptr<TrayIcon>> build_sni_tray(const TraySpec& spec,
                                                 std::shared_ptr<TrayHandlers> handlers,
                                                 const std::string& bus_name) {
  auto tray = std::make_shared<SniTray>(spec, std::move(handlers));
  // On failure the tray is released here, and its destructor undoes any partial export or name
  // claim.
  if (auto r = tray->start(bus_name); !r) return r.error();
  return std::shared_ptr<TrayIcon>(std::move(tray));
}

std::string sni_bus_name(unsigned serial) {
  // With pid 4321 and serial 2 the name is "org.kde.StatusNotifierItem-4321-2". Each build takes a
  // new serial, so a rebuilt tray does not ask for a name that an earlier build may still hold.
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
}

}  // namespace velnor
