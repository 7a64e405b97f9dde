# reference_parse: simdjson's DOM parse of whole files, the yardstick of
# bench/e2e.sh. Built only when simdjson is installed.
find_path(KESTREL_SIMDJSON_INCLUDE simdjson.h)
find_library(KESTREL_SIMDJSON_LIB simdjson)
if(KESTREL_SIMDJSON_INCLUDE AND KESTREL_SIMDJSON_LIB)
  add_executable(reference_parse ${CMAKE_CURRENT_LIST_DIR}/reference_parse.cc)
  target_include_directories(reference_parse SYSTEM PRIVATE ${KESTREL_SIMDJSON_INCLUDE})
  target_link_libraries(reference_parse PRIVATE ${KESTREL_SIMDJSON_LIB})
endif()
