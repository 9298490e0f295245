# The shell's and the core's lives, and what a stuck or flooding core cannot do
# to the shell: the real program under Xvfb with the scripted core, on a private
# session bus for the tray.
find_program(VELNOR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(VELNOR_LIFETIME_TESTS
    "signals|Lifetime.test_killed_shell_takes_its_core Lifetime.test_termination_signals_run_the_users_quit Lifetime.test_termination_signal_while_a_fatal_dialog_is_open"
    "helpers|Lifetime.test_a_core_dying_before_ready_beside_a_helper_is_reported_and_ends_with_its_group Lifetime.test_a_core_dying_after_ready_beside_a_helper_is_reported_and_ends_with_its_group Lifetime.test_the_users_quit_ends_the_cores_helpers Lifetime.test_killed_shell_takes_its_cores_helpers"
    "deaf_core_close|Lifetime.test_closing_the_window_ends_the_program_despite_a_deaf_core"
    "deaf_core_tray|Lifetime.test_start_meeting_keeps_the_window_responsive_despite_a_deaf_core"
    "long_line|Lifetime.test_an_over_long_line_is_skipped_and_memory_stays_flat"
    "show_flood|Lifetime.test_a_flood_of_show_messages_keeps_memory_flat")
foreach(entry ${VELNOR_LIFETIME_TESTS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 cases)
  separate_arguments(cases)
  add_test(NAME e2e.lifetime.${name}
           COMMAND dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/session-bus.conf -- ${VELNOR_SYSTEM_PYTHON}
                   ${CMAKE_CURRENT_LIST_DIR}/lifetime_test.py --velnor $<TARGET_FILE:velnor>
                   --close $<TARGET_FILE:x_close_request> ${cases})
  set_tests_properties(e2e.lifetime.${name} PROPERTIES LABELS e2e TIMEOUT 300)
endforeach()
