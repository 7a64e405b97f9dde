# glob_bench: the --ignore matcher on usual and hostile patterns.
add_executable(glob_bench ${CMAKE_CURRENT_LIST_DIR}/glob_bench.cc)
target_link_libraries(glob_bench PRIVATE kestrel_glob benchmark::benchmark)
