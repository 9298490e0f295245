# Files built into the executable: the front-end (brotli-compressed), the icon
# resource, the command catalogue and the page API scripts. A small generator
# turns each set into a C++ source under VELNOR_GENERATED_DIR.
add_executable(velnor_embed ${CMAKE_SOURCE_DIR}/cmake/embed_files.cpp)
target_link_libraries(velnor_embed PRIVATE PkgConfig::BROTLI)

# velnor_embed_table(<output> <table> raw|brotli KEY=PATH...), paths relative to the source root.
function(velnor_embed_table output table mode)
  set(entries)
  set(inputs)
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 path)
    list(APPEND entries "${key}=${CMAKE_SOURCE_DIR}/${path}")
    list(APPEND inputs ${CMAKE_SOURCE_DIR}/${path})
  endforeach()
  add_custom_command(
    OUTPUT ${VELNOR_GENERATED_DIR}/${output}
    COMMAND velnor_embed ${VELNOR_GENERATED_DIR}/${output} ${table} ${mode} ${entries}
    DEPENDS velnor_embed ${inputs}
    COMMENT "Embedding ${table}"
    VERBATIM)
  target_sources(velnor_lib PRIVATE ${VELNOR_GENERATED_DIR}/${output})
endfunction()

velnor_embed_table(embedded_assets.cpp ASSET_FILES brotli /index.html=ui/index.html)
# Icon group 32512: the default window icon.
velnor_embed_table(embedded_resources.cpp RESOURCE_FILES raw 32512=icons/icon.ico)
velnor_embed_table(embedded_sources.cpp SOURCE_FILES raw
  commands.json=config/commands.json
  api/core.js=config/api/core.js
  api/autostart.js=config/api/autostart.js
  api/dialog.js=config/api/dialog.js
  api/updater.js=config/api/updater.js
  api/bridge.js=config/api/bridge.js)
