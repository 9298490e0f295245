# The bare reader that the core flood benchmark compares the shell with.
add_executable(core_flood_reader ${CMAKE_CURRENT_LIST_DIR}/core_flood_reader.cpp)
target_link_libraries(core_flood_reader PRIVATE nlohmann_json::nlohmann_json)
