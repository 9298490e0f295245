# Page tests in a real web view: the shell's scheme, page API, command check,
# file chooser and what a page may make the engine do, driven by a small host program against a loopback server, each
# under an X server of its own.
add_executable(velnor_page_host ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pages/page_host.cpp)
target_link_libraries(velnor_page_host PRIVATE velnor_web)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(case remote_page cross_origin_frame localhost_page other_window embedded_page chosen_file
             new_windows permissions inspector)
  add_test(NAME pages.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pages/pages_test.py
                   $<TARGET_FILE:velnor_page_host> ${case})
  set_tests_properties(pages.${case} PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()
