# The long model list, run with the main thread's stack at 1 MiB (the usual
# size on Windows) by prlimit.
add_executable(ui_long_model_list ${CMAKE_CURRENT_LIST_DIR}/long_model_list.cpp)
target_compile_options(ui_long_model_list PRIVATE ${TAVREL_WARNINGS})
target_link_libraries(ui_long_model_list PRIVATE tavrel_test_support)
set_target_properties(ui_long_model_list PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
add_dependencies(ui_long_model_list recording_speech tavrel)
add_test(NAME ui/long_model_list_1mib_stack
  COMMAND prlimit --stack=1048576 -- $<TARGET_FILE:ui_long_model_list>)
set_tests_properties(ui/long_model_list_1mib_stack PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.multimedia*=false"
  TIMEOUT 300)
