# Message catalogue images built from the message table.
#
#   corvane_message_catalog(<output.msg> [TABLE <table.tsv>] [OVERLAY <lang.tsv>])
#
# Adds a build rule that writes <output.msg> (a catalogue file of the message
# set) from TABLE (default: the message set's own messages.tsv); rows of
# OVERLAY replace texts of the table, for a language's own texts. Add the
# output to a target's sources or to a custom target's DEPENDS to build it.
#
# The same from a shell:
#   python3 core/common/messages/msgcat.py msg --table core/common/messages/messages.tsv \
#       [--overlay <lang.tsv>] --output <output.msg>

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Plain paths, so that the function works from any directory of the tree.
set(CORVANE_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "python3 for the catalogue writer")
set(CORVANE_MSGCAT ${CMAKE_CURRENT_LIST_DIR}/msgcat.py CACHE INTERNAL "message catalogue writer")
set(CORVANE_MESSAGE_TABLE ${CMAKE_CURRENT_LIST_DIR}/messages.tsv CACHE INTERNAL "message set table")

function(corvane_message_catalog output)
  cmake_parse_arguments(ARG "" "TABLE;OVERLAY" "" ${ARGN})
  if(NOT ARG_TABLE)
    set(ARG_TABLE ${CORVANE_MESSAGE_TABLE})
  endif()
  set(args msg --table ${ARG_TABLE} --output ${output})
  set(deps ${CORVANE_MSGCAT} ${ARG_TABLE})
  if(ARG_OVERLAY)
    list(APPEND args --overlay ${ARG_OVERLAY})
    list(APPEND deps ${ARG_OVERLAY})
  endif()
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CORVANE_PYTHON3} ${CORVANE_MSGCAT} ${args}
    DEPENDS ${deps}
    COMMENT "Message catalogue ${output}"
    VERBATIM)
endfunction()

# The built-in English image as C++ data, for the core library.
function(corvane_builtin_catalog_source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CORVANE_PYTHON3} ${CORVANE_MSGCAT} cpp --table ${CORVANE_MESSAGE_TABLE} --output ${output}
    DEPENDS ${CORVANE_MSGCAT} ${CORVANE_MESSAGE_TABLE}
    COMMENT "Built-in message catalogue"
    VERBATIM)
endfunction()
