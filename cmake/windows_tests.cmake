# Fixtures of the Windows tests that the test build makes itself: DLLs that
# carry a browser runtime's version resource (or none) for the start-up
# tests, and a test runtime DLL that plays the browser runtime for the
# window's tests.
enable_language(RC)

if(TARGET test_startup)
  set(versioned_dlls "")
  foreach(version 109.0.1518.140 119.0.0.0 120.0.2210.91)
    string(REPLACE "." "_" id ${version})
    set(INKHAVEN_DLL_VERSION ${version})
    string(REPLACE "." "," INKHAVEN_DLL_VERSION_COMMAS ${version})
    configure_file(${PROJECT_SOURCE_DIR}/tests/startup/version.rc.in ${PROJECT_BINARY_DIR}/versioned/v${id}.rc @ONLY)
    add_library(versioned_${id} SHARED ${PROJECT_SOURCE_DIR}/tests/startup/versioned_dll.cpp
                                       ${PROJECT_BINARY_DIR}/versioned/v${id}.rc)
    set_target_properties(versioned_${id} PROPERTIES PREFIX "" OUTPUT_NAME "versioned-${version}"
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/versioned)
    add_dependencies(test_startup versioned_${id})
  endforeach()
  add_library(unversioned SHARED ${PROJECT_SOURCE_DIR}/tests/startup/versioned_dll.cpp)
  set_target_properties(unversioned PROPERTIES PREFIX "" OUTPUT_NAME "unversioned"
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/versioned)
  add_dependencies(test_startup unversioned)
  target_compile_definitions(test_startup PRIVATE INKHAVEN_VERSIONED_DLLS="${PROJECT_BINARY_DIR}/versioned")
endif()

# The test runtime: EmbeddedBrowserWebView.dll with the runtime's entry point,
# answering from the host's message loop and recording what it was asked.
add_library(test_webview_runtime SHARED ${PROJECT_SOURCE_DIR}/tests/webview/test_runtime_windows.cpp)
target_include_directories(test_webview_runtime PRIVATE ${PROJECT_SOURCE_DIR}/shell ${PROJECT_SOURCE_DIR}/tests)
set_target_properties(test_webview_runtime PROPERTIES PREFIX "" OUTPUT_NAME "EmbeddedBrowserWebView"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-runtime)

file(GLOB webview_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/webview/*_windows_test.cpp)
add_executable(test_webview ${webview_tests})
target_include_directories(test_webview PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_webview PRIVATE inkhaven_window inkhaven_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(test_webview test_webview_runtime unversioned)
target_compile_definitions(test_webview PRIVATE
  INKHAVEN_TEST_RUNTIME="$<TARGET_FILE:test_webview_runtime>"
  INKHAVEN_VERSIONED_DLLS="${PROJECT_BINARY_DIR}/versioned")
# Beside the other suites, where the Windows test run finds every test_*.exe.
set_target_properties(test_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
