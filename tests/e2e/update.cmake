# Self-update: the updater service against a loopback HTTPS server.
add_executable(velnor_update_integration_tests ${CMAKE_CURRENT_SOURCE_DIR}/integration/update_service_test.cpp
                                               ${CMAKE_CURRENT_SOURCE_DIR}/fake/fake_platform.cpp)
target_include_directories(velnor_update_integration_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(velnor_update_integration_tests
                           PRIVATE VELNOR_TEST_SUPPORT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(velnor_update_integration_tests PRIVATE velnor_lib GTest::gtest GTest::gtest_main)
add_test(NAME update_service COMMAND velnor_update_integration_tests)
set_tests_properties(update_service PROPERTIES LABELS integration TIMEOUT 300)
