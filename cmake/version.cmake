# The one version of the release: pyproject.toml's [project] version. A build
# by scikit-build-core is handed it as SKBUILD_PROJECT_VERSION; a plain CMake
# build (the mingw-w64 cross build of scripts/test-windows and
# scripts/release) reads it from the file.
if(DEFINED SKBUILD_PROJECT_VERSION)
  set(MORVANE_VERSION "${SKBUILD_PROJECT_VERSION}")
else()
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml" MORVANE_PYPROJECT)
  # The first `version = "..."` after the [project] header.
  string(FIND "${MORVANE_PYPROJECT}" "\n[project]" MORVANE_PROJECT_AT)
  if(MORVANE_PROJECT_AT LESS 0)
    message(FATAL_ERROR "pyproject.toml has no [project] table")
  endif()
  string(SUBSTRING "${MORVANE_PYPROJECT}" ${MORVANE_PROJECT_AT} -1 MORVANE_PROJECT)
  if(NOT MORVANE_PROJECT MATCHES "\nversion *= *\"([^\"]+)\"")
    message(FATAL_ERROR "pyproject.toml's [project] table has no version")
  endif()
  set(MORVANE_VERSION "${CMAKE_MATCH_1}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml")

# The four numbers of a Windows version resource: the release's leading
# numbers (0.1.0rc1 gives 0,1,0,0).
if(NOT MORVANE_VERSION MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?")
  message(FATAL_ERROR "version ${MORVANE_VERSION} does not start with a number")
endif()
set(MORVANE_VERSION_COMMAS "${CMAKE_MATCH_1}")
foreach(part 3 5)
  if(CMAKE_MATCH_${part} STREQUAL "")
    string(APPEND MORVANE_VERSION_COMMAS ",0")
  else()
    string(APPEND MORVANE_VERSION_COMMAS ",${CMAKE_MATCH_${part}}")
  endif()
endforeach()
string(APPEND MORVANE_VERSION_COMMAS ",0")
message(STATUS "Morvane version ${MORVANE_VERSION}")

# morvane_version_resource(TARGET "description"): a Windows version resource
# in the module (what the file's properties show): product name, the
# description, file and product version, the original file name. Nothing on
# other platforms.
function(morvane_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(MORVANE_FILE_DESCRIPTION "${description}")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated/version")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in" "${generated}/${target}.rc.in" @ONLY)
  # The file name (suffix included) is known at generation time only.
  file(GENERATE OUTPUT "${generated}/${target}.rc" INPUT "${generated}/${target}.rc.in"
       TARGET ${target})
  target_sources(${target} PRIVATE "${generated}/${target}.rc")
endfunction()
