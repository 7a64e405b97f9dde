# myers_bench: the sequence-difference routine on integer sequences, with and
# without dropping elements that have no equal on the other side.
add_executable(myers_bench ${CMAKE_CURRENT_LIST_DIR}/myers_bench.cc)
target_link_libraries(myers_bench PRIVATE kestrel_myers benchmark::benchmark)
