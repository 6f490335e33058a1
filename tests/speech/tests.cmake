# Libraries under the speech library's file name that the loader cannot use:
# one without the entry point, and one whose own dependency is missing (no
# run path, and the dependency lies in a folder the loader does not search).
set(UNUSABLE_SPEECH_DIR ${TEST_BIN_DIR}/unusable_speech)

add_library(speech_without_entry_point SHARED
  ${CMAKE_CURRENT_LIST_DIR}/unusable_libraries/without_entry_point.cpp)
set_target_properties(speech_without_entry_point PROPERTIES
  OUTPUT_NAME nvdaControllerClient64 PREFIX "" SUFFIX ".dll"
  LIBRARY_OUTPUT_DIRECTORY ${UNUSABLE_SPEECH_DIR}/without_entry_point)

add_library(speech_dependency SHARED ${CMAKE_CURRENT_LIST_DIR}/unusable_libraries/dependency.cpp)
set_target_properties(speech_dependency PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${UNUSABLE_SPEECH_DIR}/dependency)

add_library(speech_needs_dependency SHARED ${CMAKE_CURRENT_LIST_DIR}/unusable_libraries/needs_dependency.cpp)
target_link_libraries(speech_needs_dependency PRIVATE speech_dependency)
set_target_properties(speech_needs_dependency PROPERTIES
  OUTPUT_NAME nvdaControllerClient64 PREFIX "" SUFFIX ".dll"
  SKIP_BUILD_RPATH ON
  LIBRARY_OUTPUT_DIRECTORY ${UNUSABLE_SPEECH_DIR}/needs_dependency)

foreach(library speech_without_entry_point speech_dependency speech_needs_dependency)
  target_compile_options(${library} PRIVATE ${TAVREL_WARNINGS})
endforeach()

add_dependencies(speech_test_nvda speech_without_entry_point speech_needs_dependency)
target_compile_definitions(speech_test_nvda PRIVATE
  TAVREL_WITHOUT_ENTRY_POINT_SPEECH_PATH="$<TARGET_FILE:speech_without_entry_point>"
  TAVREL_NEEDS_DEPENDENCY_SPEECH_PATH="$<TARGET_FILE:speech_needs_dependency>")

# The speech-dispatcher bridge, loaded by a process of its own that speaks
# what it reads on standard input (speech_caller.cpp).
add_executable(speech_caller ${CMAKE_CURRENT_LIST_DIR}/speech_caller.cpp)
target_compile_options(speech_caller PRIVATE ${TAVREL_WARNINGS})
target_link_libraries(speech_caller PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(speech_caller PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})

if(TARGET speechd_bridge)
  add_dependencies(speech_test_speechd_bridge speech_caller speechd_bridge)
  target_compile_definitions(speech_test_speechd_bridge PRIVATE
    TAVREL_SPEECH_CALLER_PATH="$<TARGET_FILE:speech_caller>"
    TAVREL_SPEECHD_BRIDGE_PATH="$<TARGET_FILE:speechd_bridge>")
else()
  # Built without libspeechd: there is no bridge to test.
  set_target_properties(speech_test_speechd_bridge PROPERTIES EXCLUDE_FROM_ALL ON)
  set_tests_properties(speech/test_speechd_bridge PROPERTIES DISABLED ON)
endif()
