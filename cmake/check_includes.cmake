# cmake -DFILES=a|b -DALLOWED=x|y -P check_includes.cmake: fails, naming
# each line, when one of FILES includes a header of ours from a folder not
# in ALLOWED. A name without a folder is a header beside its includer (the
# published headers of a library we carry), not one of ours.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]*)/.*" "\\1" top "${line}")
    if(NOT top IN_LIST allowed)
      string(APPEND wrong "\n  ${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "These includes reach outside ${ALLOWED}:${wrong}")
endif()
