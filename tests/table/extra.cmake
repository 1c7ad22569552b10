# The second process of the named mutex tests.
if(NOT WIN32)
  add_executable(table_mutex_helper ${CMAKE_CURRENT_LIST_DIR}/helper/mutex_helper.cpp)
  target_link_libraries(table_mutex_helper PRIVATE fscommon fsc_options)
  add_dependencies(test_table table_mutex_helper)
  target_compile_definitions(test_table PRIVATE
    FSC_MUTEX_HELPER="$<TARGET_FILE:table_mutex_helper>")
endif()
# The damaged-cache tests run the real program on caches it built.
if(NOT WIN32)
  target_compile_definitions(test_table PRIVATE FSC_FSCANNER_PROGRAM="$<TARGET_FILE:fscanner>")
  add_dependencies(test_table fscanner)
endif()
