# The XEmbed tray asks the X server directly whether a system tray is running.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(velnor_lib PUBLIC PkgConfig::X11)
