# Self-update: the updater service against a loopback HTTPS server, and the
# whole update and the update offer of the real program.
add_executable(velnor_update_integration_tests ${CMAKE_CURRENT_SOURCE_DIR}/integration/update_service_test.cpp
                                               ${CMAKE_CURRENT_SOURCE_DIR}/fake/fake_platform.cpp)
target_include_directories(velnor_update_integration_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(velnor_update_integration_tests
                           PRIVATE VELNOR_TEST_SUPPORT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(velnor_update_integration_tests PRIVATE velnor_lib GTest::gtest GTest::gtest_main)
add_test(NAME update_service COMMAND velnor_update_integration_tests)
set_tests_properties(update_service PROPERTIES LABELS integration TIMEOUT 300)

# End-to-end: two test builds of the real program (versions 0.1.0 and 0.2.0)
# that trust a key and a certificate authority made for this build tree and
# fetch their manifest from a loopback server on a fixed port. The shipped
# velnor is not touched by any of it.
# The port is fixed when the tree is configured, and differs between build trees
# so that test runs of several trees on one machine do not meet (below the
# range the system hands out for port 0).
string(MD5 update_e2e_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${update_e2e_hash}" 0 4 update_e2e_hash)
math(EXPR VELNOR_E2E_UPDATE_PORT "20000 + 0x${update_e2e_hash} % 12000")
set(update_e2e_dir ${CMAKE_CURRENT_BINARY_DIR}/update-e2e)
add_custom_command(
  OUTPUT ${update_e2e_dir}/update_test_key.h
  BYPRODUCTS ${update_e2e_dir}/test.pub ${update_e2e_dir}/test.key ${update_e2e_dir}/ca.pem
             ${update_e2e_dir}/server.pem ${update_e2e_dir}/server.key
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/update_secrets.sh ${update_e2e_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/update_secrets.sh ${CMAKE_CURRENT_SOURCE_DIR}/support/make_test_ca.sh
  COMMENT "Making the update tests' key pair and certificates")

foreach(version 0.1.0 0.2.0)
  string(REPLACE "." "" tag ${version})
  set(target velnor_update_e2e_${tag})
  # These three files hold everything the test build changes; the rest comes from velnor_lib.
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main/main.cpp ${CMAKE_SOURCE_DIR}/src/config/app_context.cpp
                           ${CMAKE_SOURCE_DIR}/src/update/trust_store.cpp ${update_e2e_dir}/update_test_key.h)
  target_compile_definitions(
    ${target} PRIVATE VELNOR_PACKAGE_VERSION="${version}"
                      VELNOR_UPDATE_ENDPOINT="https://127.0.0.1:${VELNOR_E2E_UPDATE_PORT}/latest.json"
                      VELNOR_UPDATE_TEST_CA_BUNDLE="${update_e2e_dir}/ca.pem")
  target_compile_options(${target} PRIVATE -include ${update_e2e_dir}/update_test_key.h)
  target_link_libraries(${target} PRIVATE velnor_lib)
endforeach()

# The release scenario builds a whole release with tools/release/release.sh.
set(update_e2e_release_jobs 4)
foreach(scenario whole_update offer_install offer_quit install_into_a_folder_that_cannot_be_written
                 install_that_fails_inside_the_installer installer_refusals_and_odd_paths
                 release_update_and_uninstall installs_killed_between_the_moves
                 installer_refuses_what_is_not_its_own install_into_a_read_only_installation
                 uninstall_without_a_home dead_installer_copies_go_at_the_next_check)
  add_test(NAME e2e.update.${scenario}
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/update_test.py
                   --old $<TARGET_FILE:velnor_update_e2e_010> --new $<TARGET_FILE:velnor_update_e2e_020>
                   --core ${CMAKE_CURRENT_SOURCE_DIR}/e2e/update_core.py --secrets ${update_e2e_dir}
                   --port ${VELNOR_E2E_UPDATE_PORT} --cpack ${CMAKE_CPACK_COMMAND}
                   --cpack-config ${CMAKE_BINARY_DIR}/CPackConfig.cmake --cmake ${CMAKE_COMMAND}
                   --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --jobs ${update_e2e_release_jobs}
                   UpdateTest.test_${scenario})
  set_tests_properties(e2e.update.${scenario} PROPERTIES LABELS e2e TIMEOUT 300
                                                         RESOURCE_LOCK velnor_update_port)
endforeach()
set_tests_properties(e2e.update.release_update_and_uninstall PROPERTIES TIMEOUT 1800
                     PROCESSORS ${update_e2e_release_jobs})
