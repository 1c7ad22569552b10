# Cross build for 32-bit Windows with the i686 mingw-w64 compilers (the POSIX-threads variant,
# which gives std::thread and std::mutex), run under Wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

# This file is also read once more as the rules override, after CMake's platform settings: DLLs
# are named as Windows names them (VelLogWrapper.dll, not libVelLogWrapper.dll).
if(DEFINED CMAKE_SHARED_LIBRARY_PREFIX)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")
  return()
endif()
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_FILE})

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FSC_MINGW_TRIPLE i686-w64-mingw32)
find_program(FSC_MINGW_CXX NAMES ${FSC_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(FSC_MINGW_CC NAMES ${FSC_MINGW_TRIPLE}-gcc-posix REQUIRED)
set(CMAKE_C_COMPILER ${FSC_MINGW_CC})
set(CMAKE_CXX_COMPILER ${FSC_MINGW_CXX})
set(CMAKE_RC_COMPILER ${FSC_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FSC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler runtime (libgcc, libstdc++, winpthreads) goes into every module, so that the DLLs
# and programs need nothing beside them but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine: ctest and gtest_discover_tests go through this emulator,
# a small script written into the build folder (below).
# The loader of the wine32 package serves when the wine package's commands are not installed.
find_program(FSC_WINE NAMES wine wine-stable PATHS /usr/lib/wine)
find_program(FSC_WINESERVER NAMES wineserver wineserver-stable wineserver32 PATHS /usr/lib/wine)
get_property(FSC_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(FSC_WINE AND FSC_WINESERVER AND NOT FSC_IN_TRY_COMPILE)
  if(NOT FSC_WINEPREFIX)
    set(FSC_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  set(FSC_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
  # The prefix lives in the build folder so that a build never touches the user's own; Mono and
  # Gecko are turned off (nothing here needs them and their installers would ask).
  #
  # All runs share one Wine session: a server that stays up for a while after each program, so
  # that a test does not pay for starting Wine, with the session's helper processes (services,
  # devices, desktop) started here with their output going nowhere. Started by a test program
  # instead, they would inherit the pipe that ctest reads and keep it open, stalling the run. The
  # lock keeps parallel tests from creating the prefix or the session twice.
  set(FSC_WINE_RUN_TEXT [=[#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own prefix.
export WINEPREFIX='@FSC_WINEPREFIX@'
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES='mscoree,mshtml='
wine='@FSC_WINE@'
wineserver='@FSC_WINESERVER@'
mkdir -p "$WINEPREFIX" || exit 1
# What is started under the lock lives on after it, so it must not keep the lock's file open.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    "$wineserver" -w 9>&-
  fi
  if "$wineserver" -p30 >/dev/null 2>&1 </dev/null 9>&-; then
    "$wine" cmd /c exit >/dev/null 2>&1 </dev/null 9>&-
  fi
) 9>"$WINEPREFIX/.session-lock"
exec "$wine" "$@"
]=])
  string(CONFIGURE "${FSC_WINE_RUN_TEXT}" FSC_WINE_RUN_TEXT @ONLY)
  file(WRITE ${FSC_WINE_RUN} "${FSC_WINE_RUN_TEXT}")
  file(CHMOD ${FSC_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FSC_WINE_RUN})
endif()

# Header-only packages of the build machine (argument parsing, JSON) serve the cross build too.
# Their CMake packages would put /usr/include on the include path, whose C library headers would
# shadow the Windows ones, so the cross build gets a folder holding just those headers and a
# package file that points there.
if(NOT FSC_IN_TRY_COMPILE)
  set(FSC_CROSS_DEPS ${CMAKE_BINARY_DIR}/cross-deps)
  foreach(pkg "CLI11|CLI11::CLI11|CLI" "nlohmann_json|nlohmann_json::nlohmann_json|nlohmann")
    string(REPLACE "|" ";" pkg "${pkg}")
    list(GET pkg 0 name)
    list(GET pkg 1 target)
    list(GET pkg 2 headers)
    if(EXISTS /usr/include/${headers} AND NOT DEFINED ${name}_DIR)
      file(COPY /usr/include/${headers} DESTINATION ${FSC_CROSS_DEPS}/include)
      file(WRITE ${FSC_CROSS_DEPS}/${name}/${name}Config.cmake
           "if(NOT TARGET ${target})\n"
           "  add_library(${target} INTERFACE IMPORTED)\n"
           "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES\n"
           "                        \"${FSC_CROSS_DEPS}/include\")\n"
           "endif()\n")
      set(${name}_DIR ${FSC_CROSS_DEPS}/${name} CACHE PATH "")
    endif()
  endforeach()
endif()
