# Whole updates of the real program: test-only builds of velnor that trust a
# throw-away CA, check a loopback server and accept a release key made for the
# build tree. The shipped velnor keeps the built-in endpoint, key and the
# system's trust store; these variants compile only the three translation units
# that hold those values, and take everything else from velnor_lib.
set(VELNOR_UPDATE_E2E_PORT 38471 CACHE STRING "Loopback port of the update server of the update end-to-end tests")
set(UPDATE_E2E_DIR ${CMAKE_BINARY_DIR}/update_e2e)
file(MAKE_DIRECTORY ${UPDATE_E2E_DIR})

# The release key pair of the test builds lives in the build tree only.
if(NOT EXISTS ${UPDATE_E2E_DIR}/release.key OR NOT EXISTS ${UPDATE_E2E_DIR}/release.pub)
  execute_process(COMMAND minisign -G -f -W -p release.pub -s release.key
                  WORKING_DIRECTORY ${UPDATE_E2E_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND base64 -w0 ${UPDATE_E2E_DIR}/release.pub
                OUTPUT_VARIABLE UPDATE_E2E_PUBLIC_KEY COMMAND_ERROR_IS_FATAL ANY)

foreach(variant old new)
  set(target velnor_update_e2e_${variant})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main/main.cpp
                           ${CMAKE_SOURCE_DIR}/config/app_context.cpp
                           ${CMAKE_SOURCE_DIR}/src/update/trust_store.cpp)
  target_compile_definitions(${target} PRIVATE
    VELNOR_UPDATE_ENDPOINT="https://127.0.0.1:${VELNOR_UPDATE_E2E_PORT}/latest.json"
    VELNOR_UPDATE_TEST_CA_BUNDLE="${UPDATE_E2E_DIR}/tls/ca.pem"
    VELNOR_UPDATE_PUBLIC_KEY_OVERRIDE="${UPDATE_E2E_PUBLIC_KEY}")
  # These objects come before velnor_lib on the link line, so the archive's
  # own copies of the same translation units are never pulled in.
  target_link_libraries(${target} PRIVATE velnor_lib)
endforeach()
target_compile_definitions(velnor_update_e2e_new PRIVATE VELNOR_PACKAGE_VERSION_OVERRIDE="0.2.0")

set(UPDATE_E2E_COMMAND
    python3 ${CMAKE_CURRENT_LIST_DIR}/update_e2e_test.py
    --old $<TARGET_FILE:velnor_update_e2e_old> --new $<TARGET_FILE:velnor_update_e2e_new>
    --work ${UPDATE_E2E_DIR} --port ${VELNOR_UPDATE_E2E_PORT}
    --cpack-config ${CMAKE_BINARY_DIR}/CPackConfig.cmake --source ${CMAKE_SOURCE_DIR})
# The offer scenarios (offer_install, offer_quit) join this list once the
# program offers updates after a fatal core error.
foreach(scenario whole_update)
  add_test(NAME e2e.update_e2e.${scenario} COMMAND ${UPDATE_E2E_COMMAND} UpdateTest.test_${scenario})
  # All of them serve on the one port and share the CA file the test builds trust.
  set_tests_properties(e2e.update_e2e.${scenario} PROPERTIES LABELS e2e TIMEOUT 300
                       RESOURCE_LOCK velnor_update_e2e_port)
endforeach()
