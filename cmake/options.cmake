# Warning and sanitizer options shared by every target of the project.
add_library(fsc_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(fsc_options INTERFACE -Wall -Wextra -Wformat=2 -Wno-unused-parameter)
  if(FSC_WERROR)
    target_compile_options(fsc_options INTERFACE -Werror)
  endif()
endif()
if(FSC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC reports false maybe-uninitialized warnings inside the standard library under ASan.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(FSC_SANITIZE_THREAD)
  # The walk's readers run on threads of their own; the test command builds the walk's tests
  # with this to find data races.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(FSC_BUILD_FUZZ)
  # Everything linked into a fuzzer carries coverage instrumentation and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT WIN32)
  # Shared libraries export only what is marked for export (the host APIs and the provider's
  # factory); the provider's own copy of the scanner code stays private to it.
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
endif()
set(FSC_STATIC_RUNTIME OFF)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT FSC_SANITIZE
   AND NOT FSC_SANITIZE_THREAD AND NOT FSC_BUILD_FUZZ)
  set(FSC_STATIC_RUNTIME ON)
  # The C++ runtime goes into every module, as on Windows: a process that loads the shared
  # libstdc++ pays for mapping it and for resolving its symbols at every start, more than each
  # module's own copy costs. It pays only when no module needs the shared one, the program, the
  # companion libraries and the provider alike. Nothing of the runtime's own crosses between the
  # modules (no exception leaves a layer; strings and containers are the same layout in every
  # copy and are freed through the same C heap). The sanitizers' runtimes replace the
  # allocation functions, which a copy of the runtime inside each module would hide from them.
  add_link_options(-static-libstdc++ -static-libgcc)
  # Each shared library keeps what static archives bring to it (the runtime above, the layers)
  # to itself: exported, every reference to it would be looked up by name at every start.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--exclude-libs,ALL>")
  # Every start maps and relocates each module: sections that nothing references are left out
  # of it (fewer pages touched), and its relative relocations are stored packed (a bitmap the
  # loader walks instead of one record per address).
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(LINKER:-O1 LINKER:--gc-sections LINKER:-z,pack-relative-relocs)
endif()
