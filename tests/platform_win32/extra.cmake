# The Win32 backend's own tests load the provider from beside the test program.
if(WIN32)
  add_dependencies(test_platform_win32 provider_remote_cache2)
endif()
