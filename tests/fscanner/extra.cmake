# The program under test, run as a person runs it; its JSON lines are read back with the same
# library that writes them.
find_package(nlohmann_json CONFIG REQUIRED)
target_link_libraries(test_fscanner PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(test_fscanner PRIVATE FSC_FSCANNER_PROGRAM="$<TARGET_FILE:fscanner>")
add_dependencies(test_fscanner fscanner)
target_compile_definitions(test_fscanner PRIVATE FSC_README="${CMAKE_SOURCE_DIR}/README.md")
# The program's reading of the trace is tested on its own as well, from its source.
target_sources(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/src/program/fscanner/failurereason.cpp
                                     ${CMAKE_SOURCE_DIR}/src/program/fscanner/progress.cpp)
target_include_directories(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/src/program/fscanner)
# The criteria text the program composes is tested against a table of the criteria tests' own.
target_sources(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/src/program/fscanner/hostquery.cpp
                                     ${CMAKE_SOURCE_DIR}/src/program/fscanner/hosttext.cpp
                                     ${CMAKE_SOURCE_DIR}/src/program/fscanner/sizefilter.cpp)
# The JSON text of names, checked against the library the tests read it back with.
target_sources(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/src/program/fscanner/output.cpp)
target_include_directories(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/tests/criteria)
target_link_libraries(test_fscanner PRIVATE hostapi corebase)
# The command line's two readers are compared on the lines they share, from their source.
find_package(CLI11 CONFIG REQUIRED)
target_sources(test_fscanner PRIVATE ${CMAKE_SOURCE_DIR}/src/program/fscanner/cli.cpp
                                     ${CMAKE_SOURCE_DIR}/src/program/fscanner/hostconfig.cpp)
target_compile_definitions(test_fscanner PRIVATE FSCANNER_VERSION="${PROJECT_VERSION}")
target_link_libraries(test_fscanner PRIVATE CLI11::CLI11 configfile fsplatform)
