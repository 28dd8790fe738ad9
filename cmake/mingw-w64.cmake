# Cross-building the Qt-free programs for 64-bit Windows with Debian's
# MinGW-w64 (the posix thread model: std::thread and std::mutex need it).
# Test programs run under Wine, which CTest calls for each of them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOL_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOL_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOL_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API; every .exe links its C++ runtime and winpthread statically,
# so that it needs no DLL beside it (without, Wine ends it with status 53).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
# MinGW's <time.h> has gmtime_r and localtime_r only when asked (they fail
# for times before 1970 there, as Windows' own functions do).
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs of the build (the tests, and GoogleTest's listing of them) run
# under Wine, in a Wine prefix of the build's own (scripts/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
