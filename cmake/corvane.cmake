# Shared build settings and helpers for every library of the tree.

add_compile_options(-Wall -Wextra -g)
# Source paths in assertions and error sites name the module relative to the
# tree ("core/common/..."), not the checkout it was built in.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(CORVANE_SANDBOX ${PROJECT_SOURCE_DIR}/tests/sandbox/run-in-sandbox)
# The status with which run-in-sandbox ends, after saying why, where it
# cannot open a sandbox (not run as root): CTest counts the entry skipped.
set(CORVANE_SANDBOX_SKIP 77)

# corvane_library(<name> [DEPS libs...] [SOURCES extra...])
# One static library per directory: every .cpp/.c directly in the directory
# (and in the optional SUBDIRS) belongs to it.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;SOURCES" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# corvane_tests(<label> [DEPS libs...])
# tests/*_test.cpp form one GoogleTest binary whose cases carry <label>;
# tests/*_sandbox_test.cpp form a second binary that runs as one CTest
# entry inside the throwaway sandbox root; with UNAME_SHIM it runs with the
# uname shim preloaded (tests/standins/uname), so that the test process and
# its children see the kernel a test sets.
function(corvane_tests label)
  cmake_parse_arguments(ARG "UNAME_SHIM" "" "DEPS" ${ARGN})
  file(GLOB plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB sandboxed CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_sandbox_test.cpp)
  list(REMOVE_ITEM plain ${sandboxed})
  if(plain)
    add_executable(${label}_tests ${plain})
    target_link_libraries(${label}_tests PRIVATE ${label} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${label}_tests PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${label}_tests
      TEST_PREFIX "${label}."
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 120)
  endif()
  if(sandboxed)
    add_executable(${label}_sandbox_tests ${sandboxed})
    target_link_libraries(${label}_sandbox_tests PRIVATE ${label} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${label}_sandbox_tests PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_UNAME_SHIM)
      add_dependencies(${label}_sandbox_tests uname_shim)
      target_compile_definitions(${label}_sandbox_tests PRIVATE UNAME_SHIM="$<TARGET_FILE:uname_shim>")
      add_test(NAME ${label}.sandbox
        COMMAND ${CORVANE_SANDBOX} ${PROJECT_SOURCE_DIR}/tests/standins/uname/preload
                $<TARGET_FILE:uname_shim> $<TARGET_FILE:${label}_sandbox_tests>)
    else()
      add_test(NAME ${label}.sandbox COMMAND ${CORVANE_SANDBOX} $<TARGET_FILE:${label}_sandbox_tests>)
    endif()
    set_tests_properties(${label}.sandbox PROPERTIES LABELS "${label};sandbox"
      SKIP_RETURN_CODE ${CORVANE_SANDBOX_SKIP})
  endif()
endfunction()

# corvane_split_debug_info(<target>)
# The program ships without its debug information: after the link (and
# after the steps added before this one, such as the resource archive) the
# debug sections go into <program>.debug beside it, which the program names
# by a debug link, as distributions ship their debug files.
function(corvane_split_debug_info target)
  find_program(CORVANE_OBJCOPY objcopy REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CORVANE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CORVANE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} into ${target}.debug"
    VERBATIM)
endfunction()
