# The installer: a self-extracting archive (CPack STGZ) of velnor and the core
# directory beside it. Run by the updater with --passive, it installs over the
# existing installation without questions and starts the new version.
set(VELNOR_CORE_DIR "" CACHE PATH "Directory whose contents ship as core/ beside velnor")

install(PROGRAMS $<TARGET_FILE:velnor> DESTINATION .)
if(VELNOR_CORE_DIR)
  install(DIRECTORY ${VELNOR_CORE_DIR}/ DESTINATION core USE_SOURCE_PERMISSIONS)
endif()

set(CPACK_GENERATOR STGZ)
set(CPACK_PACKAGE_NAME Velnor)
set(CPACK_PACKAGE_VENDOR Velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velnor's desktop app: the window, the tray and the installer around its core")
set(CPACK_PACKAGE_FILE_NAME "Velnor-${PROJECT_VERSION}-x64-setup")
set(CPACK_STGZ_HEADER_FILE ${CMAKE_SOURCE_DIR}/tools/release/installer_header.sh.in)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
