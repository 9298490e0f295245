# The public half of the key that signs releases, built into the program. The
# default is the project's own key; a test build names a key pair it made.
set(VELNOR_UPDATE_PUBLIC_KEY_FILE ${CMAKE_SOURCE_DIR}/config/update_public_key.pub CACHE FILEPATH
    "minisign public-key file whose key the updater trusts")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELNOR_UPDATE_PUBLIC_KEY_FILE})

file(STRINGS ${VELNOR_UPDATE_PUBLIC_KEY_FILE} update_key_lines)
list(LENGTH update_key_lines update_key_count)
set(update_key_line "")
if(update_key_count EQUAL 2)
  list(GET update_key_lines 1 update_key_line)
endif()
if(NOT update_key_line MATCHES "^RW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "${VELNOR_UPDATE_PUBLIC_KEY_FILE} is not a minisign public-key file")
endif()
# The program carries the base64 of the whole file.
execute_process(COMMAND base64 -w0 ${VELNOR_UPDATE_PUBLIC_KEY_FILE}
                OUTPUT_VARIABLE VELNOR_UPDATE_PUBLIC_KEY_BASE64 COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT ${VELNOR_GENERATED_DIR}/update_public_key_file.h
     CONTENT "// Generated from @VELNOR_UPDATE_PUBLIC_KEY_FILE@.
#pragma once
#ifndef VELNOR_UPDATE_PUBLIC_KEY_BASE64  // the update test builds bring their own
#define VELNOR_UPDATE_PUBLIC_KEY_BASE64 \"@VELNOR_UPDATE_PUBLIC_KEY_BASE64@\"
#endif
" @ONLY)
