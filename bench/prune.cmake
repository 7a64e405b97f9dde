# prune_bench: the pruning walk with --ignore patterns, hostile and many.
add_executable(prune_bench ${CMAKE_CURRENT_LIST_DIR}/prune_bench.cc)
target_link_libraries(prune_bench PRIVATE kestrel_cli benchmark::benchmark)
