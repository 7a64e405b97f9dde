# patch_apply_bench: the stages of applying a patch to a file (decoding the
# document and the patch, applying, writing the result), timed one by one.
add_executable(patch_apply_bench ${CMAKE_CURRENT_LIST_DIR}/patch_apply_bench.cc)
target_link_libraries(patch_apply_bench PRIVATE kestrel_patch kestrel_json)
