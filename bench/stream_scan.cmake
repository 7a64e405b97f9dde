# stream_scan_bench: the pre-scan that cuts --stream inputs between values.
add_executable(stream_scan_bench ${CMAKE_CURRENT_LIST_DIR}/stream_scan_bench.cc)
target_link_libraries(stream_scan_bench PRIVATE kestrel_cli benchmark::benchmark)
