# Shared build rules: warnings, one library per folder, one test program per folder.

set(VESTIBAR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(VESTIBAR_WERROR)
  list(APPEND VESTIBAR_WARNINGS -Werror)
endif()

function(vestibar_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VESTIBAR_WARNINGS}>)
endfunction()

# vestibar_library(name SOURCES... [DEPENDS libs...])
function(vestibar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  vestibar_warnings(${name})
endfunction()

# vestibar_program(name SOURCES... [DEPENDS libs...])
function(vestibar_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  vestibar_warnings(${name})
endfunction()

# vestibar_tests(name LABEL label SOURCES... [DEPENDS libs...])
# One GoogleTest program per folder; every test case becomes a CTest test carrying the folder label.
function(vestibar_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VESTIBAR_TEST_BIN_DIR="$<TARGET_FILE_DIR:${name}>"
    VESTIBAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  vestibar_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 120
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vestibar_man_page(target): the program's manual page, made at build time from its own help
# (`--man-page`, see cli/CommandLine.h) as man/<target>.1.gz in the build folder; the package installs
# every page listed in the global property VESTIBAR_MAN_PAGES.
function(vestibar_man_page target)
  set(folder ${CMAKE_BINARY_DIR}/man)
  set(page ${folder}/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND sh -c "\"$1\" --man-page > \"$2\" && gzip -9n < \"$2\" > \"$2.gz\"" sh $<TARGET_FILE:${target}> ${page}
    DEPENDS ${target}
    COMMENT "manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-man-page ALL DEPENDS ${page}.gz)
  set_property(GLOBAL APPEND PROPERTY VESTIBAR_MAN_PAGES ${page}.gz)
endfunction()
