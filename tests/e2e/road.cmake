# The main road of the real program with scripted cores: the window on the
# core's page, closing it, fatal errors and their dialogs; under Xvfb, and on
# Wayland under weston's headless backend.
find_package(X11 REQUIRED)
add_executable(x_close_request ${CMAKE_CURRENT_LIST_DIR}/x_close_request.cpp)
target_link_libraries(x_close_request PRIVATE X11::X11)

foreach(scenario window_and_close die_before_ready error_after_load ready_twice core_not_found
                fifo_for_an_autostart_entry engine_starts_while_the_core_starts
                no_engine_when_the_core_cannot_start long_error_message many_error_lines
                loud_death_before_ready)
  add_test(NAME e2e.road.${scenario}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/road_test.py
                   --velnor $<TARGET_FILE:velnor> --close $<TARGET_FILE:x_close_request>
                   --core ${CMAKE_SOURCE_DIR}/tests/fixtures/scripted_core.py
                   RoadTest.test_${scenario})
  set_tests_properties(e2e.road.${scenario} PROPERTIES LABELS e2e TIMEOUT 240)
endforeach()

foreach(scenario window_and_close die_before_ready error_after_load)
  add_test(NAME e2e.road_wayland.${scenario}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/road_wayland_test.py
                   --velnor $<TARGET_FILE:velnor>
                   --core ${CMAKE_SOURCE_DIR}/tests/fixtures/scripted_core.py
                   RoadOnWayland.test_${scenario})
  set_tests_properties(e2e.road_wayland.${scenario} PROPERTIES LABELS e2e TIMEOUT 240)
endforeach()
