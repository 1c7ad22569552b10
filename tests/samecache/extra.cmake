# The check that one tree gives the same cache files from the Linux and the Windows build
# (scripts/windows.sh runs it):
# - provider_samecache: the provider library once more, whose directory enumeration
#   tool/sorted_enumeration.cpp steers through the OS layer's system-call table when the library
#   is loaded (one order of entries, no short names), loaded by the real fscanner programs with
#   --provider;
# - cache_compare (Linux only): compares the two cache folders byte for byte, all but the
#   CREATIONTIME values.
file(GLOB FSC_SAMECACHE_PROVIDER_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/fscanner/provider_remote_cache2/*.cpp)
add_library(provider_samecache SHARED ${FSC_SAMECACHE_PROVIDER_SOURCES}
            ${CMAKE_CURRENT_LIST_DIR}/tool/sorted_enumeration.cpp)
target_include_directories(provider_samecache PRIVATE
                           ${CMAKE_SOURCE_DIR}/src/fscanner/provider_remote_cache2)
target_compile_definitions(provider_samecache PRIVATE PROVIDER_BUILD)
target_link_libraries(provider_samecache PRIVATE fscommon fsc_options)
set_target_properties(provider_samecache PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PREFIX "lib")
if(WIN32)
  set_target_properties(provider_samecache PROPERTIES PREFIX "")
endif()

if(NOT CMAKE_CROSSCOMPILING)
  add_executable(cache_compare ${CMAKE_CURRENT_LIST_DIR}/tool/cache_compare.cpp)
  target_link_libraries(cache_compare PRIVATE fscommon fsc_options)
endif()
