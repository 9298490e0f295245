/*
 * Turns an AppContext into the backend's data. `build_app` first moves the context into a shared
 * const handle, so the page asset callback can point into a copy that lives as long as the
 * application.
 */
#include "config/backend_data.h"

#include "config/api_scripts.h"
#include "config/page_bridge.h"

namespace velnor {

BackendData backend_data(const AppContext& context) {
  BackendData data;
  data.identifier = context.config.identifier;
  data.window_icon = context.default_window_icon;
  PageContent& pages = data.pages;
  pages.asset_scheme = ASSET_SCHEME;
  // The table is kept whole in the application's context, which outlives every page.
  pages.asset = [assets = &context.assets, csp = context.config.security.csp](
                    const std::string& path) -> std::optional<PageAsset> {
    auto bytes = assets->get(path);
    if (!bytes) return std::nullopt;
    return PageAsset{std::move(*bytes), asset_mime_type(path), csp};
  };
  pages.bridge_script = bridge_script();
  pages.bridge_handler = BRIDGE_HANDLER;
  pages.scripts = context.global_api_scripts;
  pages.on_bridge_message = handle_bridge_message;
  return data;
}

Result<App> build_app(Builder builder, Platform& platform, AppContext context) {
  // The context is moved into the shared pointer before backend_data runs, so the asset callback's
  // pointer refers to the held copy, not to the by-value parameter that ends with this call.
  auto held = std::make_shared<const AppContext>(std::move(context));
  BackendData data = backend_data(*held);
  return std::move(builder).build(platform, std::move(held), std::move(data));
}

}  // namespace velnor
