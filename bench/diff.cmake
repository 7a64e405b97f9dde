# diff_bench: the stages after decoding (compare, render, report), each on
# its own, on a LEFT/RIGHT pair of the shared workload generator.
add_executable(diff_bench ${CMAKE_CURRENT_LIST_DIR}/diff_bench.cc)
target_link_libraries(diff_bench PRIVATE kestrel_diff kestrel_json benchmark::benchmark)
