# The program's version is the project version in CMakeLists.txt and nothing
# else: the C++ reads it from a configured header ("common/version.hpp",
# through inkhaven_common), and the page's package files must carry the same
# text, which configuring checks so that the two cannot drift apart.

set(INKHAVEN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.hpp.in ${INKHAVEN_GENERATED_DIR}/common/version.hpp @ONLY)

# package.json's "version", and package-lock.json's copy of it at the top and
# for the root package.
function(inkhaven_check_page_version)
  set(frontend ${PROJECT_SOURCE_DIR}/frontend)
  file(READ ${frontend}/package.json package)
  string(JSON have ERROR_VARIABLE err GET "${package}" version)
  set(bad "")
  if(err OR NOT have STREQUAL PROJECT_VERSION)
    set(bad "frontend/package.json has version \"${have}\"")
  endif()
  if(EXISTS ${frontend}/package-lock.json)
    file(READ ${frontend}/package-lock.json lock)
    string(JSON top ERROR_VARIABLE err1 GET "${lock}" version)
    string(JSON root ERROR_VARIABLE err2 GET "${lock}" packages "" version)
    foreach(v top root)
      if(NOT ${v} STREQUAL PROJECT_VERSION)
        list(APPEND bad "frontend/package-lock.json has version \"${${v}}\"")
      endif()
    endforeach()
  endif()
  if(bad)
    list(JOIN bad "; " bad)
    message(FATAL_ERROR "${bad}, the project ${PROJECT_VERSION} (CMakeLists.txt). "
                        "Set the same version in all three, or run `npm version --no-git-tag-version ${PROJECT_VERSION}` in frontend/.")
  endif()
endfunction()
inkhaven_check_page_version()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/frontend/package.json ${PROJECT_SOURCE_DIR}/frontend/package-lock.json)
