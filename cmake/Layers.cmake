# Reads cmake/layers.txt, the one list of the system's folders, into TESSALY_FOLDERS (bottom up).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt tessaly_layer_lines REGEX "^[^#].*:")
set(TESSALY_FOLDERS)
foreach(line IN LISTS tessaly_layer_lines)
  string(REGEX REPLACE "^[^:]*:" "" folders "${line}")
  string(REGEX REPLACE "<.*$" "" folders "${folders}")
  separate_arguments(folders UNIX_COMMAND "${folders}")
  list(APPEND TESSALY_FOLDERS ${folders})
endforeach()
