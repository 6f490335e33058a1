# Acceptance: the installed program, started as its own process on a real X
# display and worked by key presses (xdotool), against the stand-in service
# process. Skips (77) without a display, without xdotool, or outside the
# private test session (it stores an API key in the session's keyring).

add_executable(acceptance_fake_service ${CMAKE_CURRENT_SOURCE_DIR}/acceptance/fake_service_main.cpp)
target_compile_options(acceptance_fake_service PRIVATE ${TAVREL_WARNINGS})
target_link_libraries(acceptance_fake_service PRIVATE tavrel_test_support)
set_target_properties(acceptance_fake_service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})

add_executable(acceptance_walk
  ${CMAKE_CURRENT_SOURCE_DIR}/acceptance/acceptance_walk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/acceptance/AcceptanceDriver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/acceptance/AcceptanceDriver.h)
target_compile_options(acceptance_walk PRIVATE ${TAVREL_WARNINGS})
target_link_libraries(acceptance_walk PRIVATE tavrel_test_support)
target_compile_definitions(acceptance_walk PRIVATE
  TAVREL_FAKE_SERVICE_PATH="$<TARGET_FILE:acceptance_fake_service>"
  TAVREL_CMAKE_COMMAND="${CMAKE_COMMAND}")
set_target_properties(acceptance_walk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
# The walk installs the build, so everything installed must be built first.
add_dependencies(acceptance_walk acceptance_fake_service recording_speech tavrel)
if(TARGET speechd_bridge)
  add_dependencies(acceptance_walk speechd_bridge)
endif()

add_test(NAME acceptance/walk COMMAND acceptance_walk)
# Alone: key presses go to whichever window has the X focus, and other tests
# open windows on the same display too.
set_tests_properties(acceptance/walk PROPERTIES
  RUN_SERIAL TRUE
  SKIP_RETURN_CODE 77
  TIMEOUT 300
  ENVIRONMENT "TAVREL_ACCEPTANCE_OUTPUT=${CMAKE_BINARY_DIR}/tests/acceptance-output")
