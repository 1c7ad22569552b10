# The installed program, its Debian package, the manual page and the shell completions, held to
# what the program itself says (--help) and run from a temporary prefix. The Windows build is not
# installed: there the sources hold no tests.
if(NOT WIN32 AND TARGET fscanner_man)
  target_include_directories(test_install PRIVATE ${CMAKE_SOURCE_DIR}/tests/fscanner)
  target_compile_definitions(test_install PRIVATE
    FSC_FSCANNER_PROGRAM="$<TARGET_FILE:fscanner>"
    FSC_BUILD_DIR="${CMAKE_BINARY_DIR}"
    FSC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FSC_MAN_PAGE="${FSC_MAN_PAGE}"
    FSC_CMAKE="${CMAKE_COMMAND}"
    FSC_CPACK="${CMAKE_CPACK_COMMAND}"
    FSC_PYTHON="${Python3_EXECUTABLE}"
    FSC_VERSION="${PROJECT_VERSION}"
    FSC_PRIVATE_DIR="${FSC_INSTALL_PRIVATE_DIR}"
    FSC_ZSH_DIR="${FSC_ZSH_COMPLETION_DIR}"
    FSC_STATIC_RUNTIME=$<BOOL:${FSC_STATIC_RUNTIME}>)
  # What the tests install is everything that is built by default.
  add_dependencies(test_install fscanner fscanner_man provider_remote_cache2)
endif()
