# Start-up of the real program: single instance, start-up failures.
add_executable(single_instance_probe ${CMAKE_CURRENT_LIST_DIR}/single_instance_probe.cpp)
target_link_libraries(single_instance_probe PRIVATE velnor_lib)

# Makes the lock call fail, preloaded into the program.
add_library(flock_fails MODULE ${CMAKE_CURRENT_LIST_DIR}/flock_fails.cpp)
target_link_libraries(flock_fails PRIVATE ${CMAKE_DL_LIBS})

add_test(NAME e2e.startup
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/startup_test.py
                 --velnor $<TARGET_FILE:velnor> --probe $<TARGET_FILE:single_instance_probe>
                 --flock-fails $<TARGET_FILE:flock_fails>)
set_tests_properties(e2e.startup PROPERTIES LABELS e2e TIMEOUT 120)
