# The icon files that the configuration's bundle list names ship in the package,
# under icons/ beside the program. The running program reads none of them: its
# window icon is its own resource 32512 (assets.cmake).
install(FILES
  ${CMAKE_SOURCE_DIR}/icons/32x32.png
  ${CMAKE_SOURCE_DIR}/icons/128x128.png
  ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
  ${CMAKE_SOURCE_DIR}/icons/icon.icns
  ${CMAKE_SOURCE_DIR}/icons/icon.ico
  DESTINATION icons)
