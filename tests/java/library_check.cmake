# Checks the natives library as a JVM will load it:
#  - its dynamic symbols are exactly the natives that QelBase.java declares,
#    one Java_com_orv_qel_QelBase_<method> each (72), and nothing else;
#  - it needs the client library and binds every symbol at load time, so
#    that a missing export fails System.loadLibrary rather than a later call.
# cmake -DLIBRARY=... -DCLASS_SOURCE=... -DNM=... -DREADELF=... -P library_check.cmake
file(READ "${CLASS_SOURCE}" source)
string(REGEX MATCHALL "native [A-Za-z]+ [A-Za-z]+\\(" declarations "${source}")
set(expected)
foreach(d IN LISTS declarations)
  string(REGEX REPLACE "native [A-Za-z]+ ([A-Za-z]+)\\(" "Java_com_orv_qel_QelBase_\\1" name "${d}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)
list(LENGTH expected count)
if(NOT count EQUAL 72)
  message(FATAL_ERROR "QelBase.java declares ${count} natives, not 72")
endif()

execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}" OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "dynamic symbols differ from the natives; missing: ${missing}; extra: ${extra}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libQelApi\\.so")
  message(FATAL_ERROR "libQelApi.so is not NEEDED:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
  message(FATAL_ERROR "not linked with BIND_NOW:\n${dynamic}")
endif()
message(STATUS "72 natives exported, nothing else; NEEDED libQelApi.so; BIND_NOW")
