# The libraries of the Windows cross build, made ready by scripts/windows-deps:
# Boost (Asio, Stacktrace), {fmt} and nlohmann/json used header-only from
# Debian's headers,
# RE2 built from Debian's source package and libbacktrace from GCC's sources,
# both with the cross compiler.
set(KELO2_WINDOWS_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps/windows" CACHE PATH
    "Folder of the Windows build's libraries, filled by scripts/windows-deps")
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/windows-deps" "${KELO2_WINDOWS_DEPS_DIR}"
    RESULT_VARIABLE kelo2_deps_status)
if(NOT kelo2_deps_status EQUAL 0)
  message(FATAL_ERROR "scripts/windows-deps failed (${kelo2_deps_status})")
endif()

# Only these libraries' headers: the build machine's /usr/include would bring
# its C library's headers, which clash with MinGW's.
add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost INTERFACE "${KELO2_WINDOWS_DEPS_DIR}/include")
# Asio's sockets and completion ports; Windows 10 as the oldest target.
# <windows.h> must leave out the old <winsock.h>, which clashes with Asio's
# <winsock2.h>, and its min and max macros.
target_compile_definitions(Boost::boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE "${KELO2_WINDOWS_DEPS_DIR}/include")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
set(KELO2_FMT fmt::fmt)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${KELO2_WINDOWS_DEPS_DIR}/include")

find_package(re2 CONFIG REQUIRED PATHS "${KELO2_WINDOWS_DEPS_DIR}/re2"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(KELO2_RE2 re2::re2)

# Reads the executable's DWARF debug information for the failure trace.
add_library(libbacktrace::libbacktrace STATIC IMPORTED)
set_target_properties(libbacktrace::libbacktrace PROPERTIES
    IMPORTED_LOCATION "${KELO2_WINDOWS_DEPS_DIR}/backtrace/lib/libbacktrace.a"
    INTERFACE_INCLUDE_DIRECTORIES "${KELO2_WINDOWS_DEPS_DIR}/backtrace/include")
