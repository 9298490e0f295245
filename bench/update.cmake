add_executable(update_fetch ${CMAKE_CURRENT_SOURCE_DIR}/update_fetch.cpp)
target_link_libraries(update_fetch PRIVATE velnor_lib)
