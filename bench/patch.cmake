# patch_bench: making a patch (the tree, the operations, their text) on the
# records and inserts workloads of the shared generator.
add_executable(patch_bench ${CMAKE_CURRENT_LIST_DIR}/patch_bench.cc)
target_link_libraries(patch_bench PRIVATE kestrel_patch kestrel_diff kestrel_json benchmark::benchmark)
