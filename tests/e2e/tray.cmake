# The tray, autostart and second starts of the real program.
add_executable(tray_probe ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp)
target_link_libraries(tray_probe PRIVATE velnor_lib)

# The system's python3, which has the GLib bindings the stand-in desktop uses.
find_program(VELNOR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

add_test(NAME e2e.tray_platform
         COMMAND dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/session-bus.conf -- ${VELNOR_SYSTEM_PYTHON}
                 ${CMAKE_CURRENT_LIST_DIR}/tray_platform_test.py --probe $<TARGET_FILE:tray_probe>)
set_tests_properties(e2e.tray_platform PROPERTIES LABELS e2e TIMEOUT 180)

add_executable(autostart_probe ${CMAKE_CURRENT_LIST_DIR}/autostart_probe.cpp)
target_link_libraries(autostart_probe PRIVATE velnor_lib)

add_test(NAME e2e.autostart
         COMMAND ${VELNOR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/autostart_test.py
                 --probe $<TARGET_FILE:autostart_probe>)
set_tests_properties(e2e.autostart PROPERTIES LABELS e2e TIMEOUT 120)

add_test(NAME e2e.tray_app
         COMMAND dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/session-bus.conf -- ${VELNOR_SYSTEM_PYTHON}
                 ${CMAKE_CURRENT_LIST_DIR}/tray_app_test.py --velnor $<TARGET_FILE:velnor>
                 --close $<TARGET_FILE:x_close_request>)
set_tests_properties(e2e.tray_app PROPERTIES LABELS e2e TIMEOUT 300)
