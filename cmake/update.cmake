# Self-update build steps.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/main/core_link.cpp)
  target_sources(velnor_lib PRIVATE ${CMAKE_SOURCE_DIR}/src/update/interim/core_link_interim.cpp)
endif()
