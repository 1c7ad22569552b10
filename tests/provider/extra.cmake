# The provider's source is built into the test as well, so that its class can be tested on its
# own; the built library is loaded at run time, as a host loads it.
target_sources(test_provider PRIVATE
  ${PROJECT_SOURCE_DIR}/src/fscanner/provider_remote_cache2/fs_remote2cacheprovider.cpp)
target_include_directories(test_provider PRIVATE
  ${PROJECT_SOURCE_DIR}/src/fscanner/provider_remote_cache2)
target_compile_definitions(test_provider PRIVATE PROVIDER_BUILD
  FSC_PROVIDER_LIBRARY="$<TARGET_FILE:provider_remote_cache2>")
add_dependencies(test_provider provider_remote_cache2)
