# The release a shop unpacks: Inkhaven-<version>-win32.zip with inkhaven.exe,
# the operator's README.txt (Windows line ends, the version filled in) and
# the two empty runtime folders the operator fills.
#
# Included from shell/CMakeLists.txt in the Windows build, this defines the
# target windows-zip. Run as a script (cmake -DPROGRAM=... -DREADME=...
# -DSTAGE=... -DZIP=... -P windows_zip.cmake) it lays out and packs the ZIP.

if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE ${STAGE})
  file(MAKE_DIRECTORY ${STAGE}/WebView2Runtime/win7 ${STAGE}/WebView2Runtime/modern)
  file(COPY ${PROGRAM} ${README} DESTINATION ${STAGE})
  file(REMOVE ${ZIP})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip
            inkhaven.exe README.txt WebView2Runtime
    WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing ${ZIP} failed")
  endif()
  return()
endif()

set(INKHAVEN_ZIP ${PROJECT_BINARY_DIR}/Inkhaven-${PROJECT_VERSION}-win32.zip)
set(readme ${PROJECT_BINARY_DIR}/zip/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${readme} @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${INKHAVEN_ZIP}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:inkhaven> -DREADME=${readme}
          -DSTAGE=${PROJECT_BINARY_DIR}/zip/stage -DZIP=${INKHAVEN_ZIP} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS inkhaven ${readme} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Packing Inkhaven-${PROJECT_VERSION}-win32.zip"
  VERBATIM)
add_custom_target(windows-zip DEPENDS ${INKHAVEN_ZIP})
