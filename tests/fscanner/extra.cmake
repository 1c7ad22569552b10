# The program under test, run as a person runs it.
target_compile_definitions(test_fscanner PRIVATE FSC_FSCANNER_PROGRAM="$<TARGET_FILE:fscanner>")
add_dependencies(test_fscanner fscanner)
