# The installer: a self-extracting archive (CPack STGZ) of velnor, its web
# engine module, the core directory, the icons and the uninstall script. Run by the updater with
# --passive, it swaps the new version in for the installed one without
# questions and starts it; the launcher and icons go where the desktop finds them.
set(VELNOR_CORE_DIR "" CACHE PATH "Directory whose contents ship as core/ beside velnor")

set(VELNOR_NAME Velnor)
configure_file(${CMAKE_SOURCE_DIR}/tools/release/uninstall.sh.in ${CMAKE_BINARY_DIR}/uninstall.sh @ONLY)
install(PROGRAMS $<TARGET_FILE:velnor> ${CMAKE_BINARY_DIR}/uninstall.sh DESTINATION .)
install(TARGETS velnor_web_engine LIBRARY DESTINATION .)
install(TARGETS velnor_web_extension LIBRARY DESTINATION web-extensions)
if(VELNOR_CORE_DIR)
  install(DIRECTORY ${VELNOR_CORE_DIR}/ DESTINATION core USE_SOURCE_PERMISSIONS)
endif()

set(CPACK_GENERATOR STGZ)
set(CPACK_PACKAGE_NAME ${VELNOR_NAME})
set(CPACK_VELNOR_IDENTIFIER ${VELNOR_IDENTIFIER})
set(CPACK_PACKAGE_VENDOR Velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velnor's desktop app: the window, the tray and the installer around its core")
set(CPACK_PACKAGE_FILE_NAME "Velnor-${PROJECT_VERSION}-x64-setup")
set(CPACK_STGZ_HEADER_FILE ${CMAKE_SOURCE_DIR}/tools/release/installer_header.sh.in)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
