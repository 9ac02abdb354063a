# The operator page: `npm run build` in frontend/ when its sources change, then
# the built files embedded as C++ (page_assets.inc) for shell/page.cpp.
# scripts/setup.sh runs `npm ci` so that node_modules is there.

find_program(INKHAVEN_NPM npm REQUIRED)
find_program(INKHAVEN_NODE node REQUIRED)

set(INKHAVEN_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(INKHAVEN_PAGE_DIST ${PROJECT_BINARY_DIR}/page/dist)
set(INKHAVEN_PAGE_INC ${PROJECT_BINARY_DIR}/page/page_assets.inc)

file(GLOB_RECURSE inkhaven_page_sources CONFIGURE_DEPENDS
  ${INKHAVEN_FRONTEND_DIR}/src/*.ts ${INKHAVEN_FRONTEND_DIR}/src/*.tsx ${INKHAVEN_FRONTEND_DIR}/src/*.css)
list(FILTER inkhaven_page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND inkhaven_page_sources
  ${INKHAVEN_FRONTEND_DIR}/index.html
  ${INKHAVEN_FRONTEND_DIR}/package.json
  ${INKHAVEN_FRONTEND_DIR}/package-lock.json
  ${INKHAVEN_FRONTEND_DIR}/tsconfig.json
  ${INKHAVEN_FRONTEND_DIR}/vite.config.ts
  ${INKHAVEN_FRONTEND_DIR}/scripts/embed.mjs)

add_custom_command(
  OUTPUT ${INKHAVEN_PAGE_INC}
  COMMAND ${INKHAVEN_NPM} run --silent build -- --outDir ${INKHAVEN_PAGE_DIST} --logLevel warn
  COMMAND ${INKHAVEN_NODE} scripts/embed.mjs ${INKHAVEN_PAGE_DIST} ${INKHAVEN_PAGE_INC}
  WORKING_DIRECTORY ${INKHAVEN_FRONTEND_DIR}
  DEPENDS ${inkhaven_page_sources}
  COMMENT "Building the operator page (frontend/)"
  VERBATIM)
add_custom_target(inkhaven_page DEPENDS ${INKHAVEN_PAGE_INC})

# The page's unit tests (Vitest), its lint (ESLint) and its browser tests against `inkhaven serve`,
# once, in the ordinary build (the sanitizer builds add nothing for them).
if(INKHAVEN_SANITIZE OR INKHAVEN_TSAN)
  return()
endif()
# The committed Unicode tables are the generator's output byte for byte
# (tools/unicode, its npm package installed by scripts/setup.sh).
add_test(NAME unicode_tables
  COMMAND ${CMAKE_COMMAND} -DNODE=${INKHAVEN_NODE} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DOUT=${PROJECT_BINARY_DIR}/unicode_tables.cpp -P ${PROJECT_SOURCE_DIR}/cmake/unicode_tables_check.cmake)
set_tests_properties(unicode_tables PROPERTIES TIMEOUT 120)
add_test(NAME page_unit COMMAND ${INKHAVEN_NODE} node_modules/vitest/vitest.mjs run --reporter=dot
  WORKING_DIRECTORY ${INKHAVEN_FRONTEND_DIR})
set_tests_properties(page_unit PROPERTIES TIMEOUT 300)
add_test(NAME page_lint COMMAND ${INKHAVEN_NODE} node_modules/eslint/bin/eslint.js .
  WORKING_DIRECTORY ${INKHAVEN_FRONTEND_DIR})
set_tests_properties(page_lint PROPERTIES TIMEOUT 300)

file(GLOB inkhaven_e2e_specs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/*.test.mjs)
if(inkhaven_e2e_specs)
  add_test(NAME page_e2e COMMAND ${INKHAVEN_NODE} --test --test-concurrency=1 ${inkhaven_e2e_specs}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(page_e2e PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE
    ENVIRONMENT "INKHAVEN_BIN=$<TARGET_FILE:inkhaven>;INKHAVEN_E2E_OUT=${PROJECT_BINARY_DIR}/e2e")
endif()
