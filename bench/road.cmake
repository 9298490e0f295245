# The message-loop benchmark drives the loop on the recording fake, and a bare
# GTK window with one web view is the floor the launch benchmark compares with.
target_sources(message_loop_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/fake/fake_platform.cpp)
target_include_directories(message_loop_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)

add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
