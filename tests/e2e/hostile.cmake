# Hostile pages in the real program under Xvfb: downloads, a file dropped on the
# window, a page sending itself to a local file, the inspector servers, a web
# process that ends, frames of another origin asking for dialogs, a print dialog
# open at the end.
add_executable(drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
target_link_libraries(drag_source PRIVATE PkgConfig::GTK)

foreach(scenario downloads file_drop file_navigation inspector_servers killed_web_process
                 frame_sent_to_a_file other_origins_ask_nothing beforeunload_asks_only_without_other_origins
                 print_dialog_at_termination)
  add_test(NAME e2e.hostile.${scenario}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/hostile_test.py
                   --velnor $<TARGET_FILE:velnor> --drag $<TARGET_FILE:drag_source>
                   --core ${CMAKE_SOURCE_DIR}/tests/fixtures/scripted_core.py
                   HostileTest.test_${scenario})
  set_tests_properties(e2e.hostile.${scenario} PROPERTIES LABELS e2e TIMEOUT 240)
endforeach()
