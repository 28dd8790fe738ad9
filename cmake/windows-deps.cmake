# Dependencies of the Windows build, under the names the Linux build's
# find_package and pkg_check_modules give them.

# GCC 12 warns falsely of overlapping copies inside std::string at -O2 and
# above (its bug 105329), and of an uninitialized std::optional<std::string>
# copied whole; the Release build for Windows meets both in several files.
add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)

# libsodium: no MinGW package; scripts/build-libsodium-mingw.sh builds it
# from Debian's source package once and keeps it outside the build tree.
set(ZOL_SODIUM_MINGW "" CACHE PATH "A static libsodium for x86_64-w64-mingw32 (empty: build or take the cached one)")
if(NOT ZOL_SODIUM_MINGW)
  execute_process(
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/build-libsodium-mingw.sh
    OUTPUT_VARIABLE ZOL_SODIUM_FOUND OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE ZOL_SODIUM_RESULT)
  if(NOT ZOL_SODIUM_RESULT EQUAL 0)
    message(FATAL_ERROR "Cannot build libsodium for Windows (scripts/build-libsodium-mingw.sh)")
  endif()
  set(ZOL_SODIUM_MINGW ${ZOL_SODIUM_FOUND} CACHE PATH "" FORCE)
endif()
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${ZOL_SODIUM_MINGW}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_SODIUM_MINGW}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# Boost is header-only here. The include path gets a folder that holds only
# a link to Debian's Boost: /usr/include itself would put the Linux C
# headers before MinGW's.
set(ZOL_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${ZOL_BOOST_INCLUDE})
if(NOT EXISTS ${ZOL_BOOST_INCLUDE}/boost)
  file(CREATE_LINK /usr/include/boost ${ZOL_BOOST_INCLUDE}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZOL_BOOST_INCLUDE})

# GoogleTest from Debian's source package, built with the cross compiler;
# it names its targets GTest::gtest and GTest::gtest_main.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
