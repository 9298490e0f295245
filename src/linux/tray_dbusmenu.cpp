/*
 * Translates a Menu into the GVariant shapes that the com.canonical.dbusmenu interface exchanges:
 * layouts, property maps, the label-changed signal arguments, and lookups between bus ids and
 * items. Ids are positional, so item i of menu.items has id i + 1 and id 0 is the root. Every
 * lookup goes through the bounds rule in valid_id and the index id - 1. properties_of builds one
 * filtered a{sv} for the root or an item, and dbusmenu_layout wraps it with the children. The
 * results are floating variants, which the callers pass straight into other variant constructors.
 */
#include "linux/tray_dbusmenu.h"

#include <algorithm>

namespace velnor {
namespace {

// An empty request selects every property. Otherwise a property is included only when its exact
// name appears in the list.
bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Hosts read "_" as the mark of a mnemonic; "__" is a plain underscore.
std::string dbusmenu_label(const std::string& text) {
  // Each underscore is written twice, so "a_b" becomes "a__b" and shows as "a_b" with no mnemonic.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A separator carries only "type". A text item carries "label", "enabled" and "visible", and
// "visible" is always true.
void add_properties(GVariantBuilder* b, const MenuItem& item,
                    const std::vector<std::string>& names) {
  if (item.separator) {
    if (wanted(names, "type"))
      g_variant_builder_add(b, "{sv}", "type", g_variant_new_string("separator"));
    return;
  }
  if (wanted(names, "label"))
    g_variant_builder_add(b, "{sv}", "label",
                          g_variant_new_string(dbusmenu_label(item.text).c_str()));
  if (wanted(names, "enabled"))
    g_variant_builder_add(b, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  if (wanted(names, "visible"))
    g_variant_builder_add(b, "{sv}", "visible", g_variant_new_boolean(TRUE));
}

// Precondition: the id has passed valid_id. The root only reports that its children form a
// submenu, and id 1 reads items[0].
GVariant* properties_of(const Menu& menu, int id, const std::vector<std::string>& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    add_properties(&b, *menu.items[static_cast<size_t>(id - 1)], names);
  }
  return g_variant_builder_end(&b);
}

// The upper bound is inclusive because item ids start at 1. With 3 items, ids 0 to 3 pass and 4
// fails, and negative ids always fail.
bool valid_id(const Menu& menu, int id) {
  return id >= 0 && static_cast<size_t>(id) <= menu.items.size();
}

}  // namespace

GVariant* dbusmenu_layout(const Menu& menu, int parent, int depth,
                          const std::vector<std::string>& names) {
  if (!valid_id(menu, parent)) return nullptr;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A depth of 0 asks for the root alone. Any other depth, including -1, lists every item once,
  // because items are never nested. A layout asked for at an item id has no children.
  if (parent == 0 && depth != 0) {
    for (size_t i = 0; i < menu.items.size(); ++i) {
      int id = static_cast<int>(i + 1);
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      // Each child is a (ia{sv}av) with an empty children array, boxed as a variant to fit the
      // parent's av.
      GVariant* child = g_variant_new("(i@a{sv}av)", id, properties_of(menu, id, names), &none);
      g_variant_builder_add(&children, "v", child);
    }
  }
  return g_variant_new("(i@a{sv}av)", parent, properties_of(menu, parent, names), &children);
}

GVariant* dbusmenu_properties(const Menu& menu, int id, const std::vector<std::string>& names) {
  if (!valid_id(menu, id)) return nullptr;
  return properties_of(menu, id, names);
}

// Matches by pointer identity, so an equal item that is not in this menu yields none.
std::optional<int> dbusmenu_id_of(const Menu& menu, const MenuItem* item) {
  for (size_t i = 0; i < menu.items.size(); ++i)
    if (menu.items[i].get() == item) return static_cast<int>(i + 1);
  return std::nullopt;
}

const MenuItem* dbusmenu_item(const Menu& menu, int id) {
  // valid_id accepts the root, so id 0 is turned away here explicitly.
  if (id <= 0 || !valid_id(menu, id)) return nullptr;
  return menu.items[static_cast<size_t>(id - 1)].get();
}

GVariant* dbusmenu_label_changed(const Menu& menu, int id) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  // Sends the label alone. The id is expected to come from dbusmenu_id_of, so it names an existing
  // item, and the removed-properties list stays empty.
  g_variant_builder_add(&updated, "(i@a{sv})", id, properties_of(menu, id, {"label"}));
  GVariantBuilder removed;
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  return g_variant_new("(a(ia{sv})a(ias))", &updated, &removed);
}

}  // namespace velnor
