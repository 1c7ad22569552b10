# The provider's source is built into the test, so that a query runs through the provider in
# this process and the OS layer's call counts see all of it.
target_sources(test_syscalls PRIVATE
  ${PROJECT_SOURCE_DIR}/src/fscanner/provider_remote_cache2/fs_remote2cacheprovider.cpp)
target_include_directories(test_syscalls PRIVATE
  ${PROJECT_SOURCE_DIR}/src/fscanner/provider_remote_cache2)
target_compile_definitions(test_syscalls PRIVATE PROVIDER_BUILD)
