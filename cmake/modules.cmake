# inkhaven_module(name DEPS ... [OPTIONS ...]): a static library inkhaven_<name> from src/<name>/*.cpp
# (files ending in _windows.cpp stay out of the Linux build), and a test program
# test_<name> from tests/<name>/*_test.cpp when there are tests.
# A module whose folder has no sources yet becomes an interface library so that
# modules above it can already name it.
set(INKHAVEN_MODULES "" CACHE INTERNAL "")

function(inkhaven_module name)
  cmake_parse_arguments(M "" "" "DEPS;OPTIONS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_windows\\.cpp$")
  set(lib inkhaven_${name})
  set(deps "")
  foreach(d ${M_DEPS})
    if(TARGET ${d} OR NOT d MATCHES "^inkhaven_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${deps})
    if(M_OPTIONS)
      target_compile_options(${lib} PRIVATE ${M_OPTIONS})
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${deps})
  endif()
  set(INKHAVEN_MODULES ${INKHAVEN_MODULES} ${lib} CACHE INTERNAL "")

  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*_test.cpp)
  if(tests)
    add_executable(test_${name} ${tests})
    target_link_libraries(test_${name} PRIVATE ${lib} inkhaven_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(test_${name} PRIVATE INKHAVEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               INKHAVEN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endfunction()
