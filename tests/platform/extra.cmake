# Tests that both backends of the OS layer must pass live in shared/; the Win32 backend's test
# program builds them too (see platform_win32/extra.cmake).
file(GLOB FSC_SHARED_OS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shared/*.cpp)
target_sources(test_platform PRIVATE ${FSC_SHARED_OS_TESTS})
