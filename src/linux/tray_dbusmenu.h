// A menu as the com.canonical.dbusmenu interface describes it: item 0 is the
// root, the menu's items are 1 to n in their order.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor {

// The layout (ia{sv}av) from item `parent` down `depth` levels (-1: all);
// null when there is no such item. `names` empty: every property.
GVariant* dbusmenu_layout(const Menu& menu, int parent, int depth,
                          const std::vector<std::string>& names);

// The properties a{sv} of item `id`; null when there is no such item.
GVariant* dbusmenu_properties(const Menu& menu, int id, const std::vector<std::string>& names);

// The bus id of an item of the menu, or none.
std::optional<int> dbusmenu_id_of(const Menu& menu, const MenuItem* item);

// The menu item behind a bus id, or null (the root and unknown ids).
const MenuItem* dbusmenu_item(const Menu& menu, int id);

// The signal arguments that tell hosts one item's label changed.
GVariant* dbusmenu_label_changed(const Menu& menu, int id);

}  // namespace velnor
