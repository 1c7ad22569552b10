# A host of its own for the tests through the provider library, one process per provider: the
# access mutex is machine-wide, and a process may be killed in the middle of a build.
add_executable(pipeline_host ${CMAKE_CURRENT_LIST_DIR}/helper/pipeline_host.cpp)
target_link_libraries(pipeline_host PRIVATE fscommon fsc_testsupport fsc_options)
# FsProvider's type information lives in the provider library, which the host does not link.
if(FSC_SANITIZE)
  target_compile_options(pipeline_host PRIVATE -fno-sanitize=vptr)
endif()
target_compile_definitions(test_pipeline PRIVATE
  FSC_PIPELINE_HOST="$<TARGET_FILE:pipeline_host>"
  FSC_PROVIDER_LIBRARY="$<TARGET_FILE:provider_remote_cache2>")
add_dependencies(test_pipeline pipeline_host provider_remote_cache2)
