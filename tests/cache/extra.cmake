# The second process of the lock tests: the access mutex is machine-wide.
add_executable(cache_lock_helper ${CMAKE_CURRENT_LIST_DIR}/helper/cache_lock_helper.cpp)
target_link_libraries(cache_lock_helper PRIVATE fscommon fsc_options)
target_compile_definitions(test_cache PRIVATE
  FSC_CACHE_LOCK_HELPER="$<TARGET_FILE:cache_lock_helper>")
add_dependencies(test_cache cache_lock_helper)
