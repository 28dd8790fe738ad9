# Dependencies of the Windows build, under the names the Linux build's
# find_package and pkg_check_modules give them.

# GCC 12 warns falsely of overlapping copies inside std::string at -O2 and
# above (its bug 105329), and of an uninitialized std::optional<std::string>
# copied whole; the Release build for Windows meets both in several files.
add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)

# libsodium, SQLite, OpenSSL and libmosquitto have no MinGW package: a script of
# ours builds each from Debian's source package once and keeps it outside
# the build tree (scripts/mingw-source.sh). zol_mingw_library(VAR script)
# sets the cache entry VAR to the folder the script prints.
function(zol_mingw_library var script)
  if(NOT ${var})
    execute_process(
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/${script}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Cannot build a library for Windows (scripts/${script})")
    endif()
    set(${var} ${found} CACHE PATH "" FORCE)
  endif()
endfunction()

set(ZOL_SODIUM_MINGW "" CACHE PATH "A static libsodium for x86_64-w64-mingw32 (empty: build or take the cached one)")
zol_mingw_library(ZOL_SODIUM_MINGW build-libsodium-mingw.sh)
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${ZOL_SODIUM_MINGW}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_SODIUM_MINGW}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

set(ZOL_SQLITE_MINGW "" CACHE PATH "A static SQLite for x86_64-w64-mingw32 (empty: build or take the cached one)")
zol_mingw_library(ZOL_SQLITE_MINGW build-sqlite-mingw.sh)
add_library(PkgConfig::SQLITE3 STATIC IMPORTED)
set_target_properties(PkgConfig::SQLITE3 PROPERTIES
  IMPORTED_LOCATION ${ZOL_SQLITE_MINGW}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_SQLITE_MINGW}/include)

# OpenSSL's two libraries, static, under the names FindOpenSSL gives them;
# on Windows libcrypto needs the sockets, GDI and CryptoAPI libraries.
set(ZOL_OPENSSL_MINGW "" CACHE PATH "A static OpenSSL for x86_64-w64-mingw32 (empty: build or take the cached one)")
zol_mingw_library(ZOL_OPENSSL_MINGW build-openssl-mingw.sh)
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${ZOL_OPENSSL_MINGW}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_OPENSSL_MINGW}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${ZOL_OPENSSL_MINGW}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_OPENSSL_MINGW}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
set(OPENSSL_FOUND TRUE)

# The MQTT client library alone, with TLS on that OpenSSL.
set(ZOL_MOSQUITTO_MINGW "" CACHE PATH "A static libmosquitto for x86_64-w64-mingw32 (empty: build or take the cached one)")
zol_mingw_library(ZOL_MOSQUITTO_MINGW build-mosquitto-mingw.sh)
add_library(PkgConfig::MOSQUITTO STATIC IMPORTED)
set_target_properties(PkgConfig::MOSQUITTO PROPERTIES
  IMPORTED_LOCATION ${ZOL_MOSQUITTO_MINGW}/lib/libmosquitto_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZOL_MOSQUITTO_MINGW}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32")
set(ZOL_MQTT_TLS ON)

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
