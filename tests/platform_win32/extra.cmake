# The Win32 backend's own tests load the provider from beside the test program.
if(WIN32)
  add_dependencies(test_platform_win32 provider_remote_cache2)
endif()
# The tests that both backends of the OS layer must pass.
file(GLOB FSC_SHARED_OS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../platform/shared/*.cpp)
target_sources(test_platform_win32 PRIVATE ${FSC_SHARED_OS_TESTS})
