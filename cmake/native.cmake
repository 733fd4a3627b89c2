# Native build: the program's logic over the POSIX platform, the builder and
# the tests; and, in trees of their own, the stubs.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# The builder's compressor and the native library's CRC-32 (Debian:
# libdeflate-dev).
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
enable_testing()

# AddressSanitizer and UndefinedBehaviorSanitizer over every native target
# (engine, builder, tests); the stubs are built by MinGW in trees of their
# own and are not affected.  Any undefined behaviour stops the test.
option(ONDRIX_SANITIZE "Build the native targets with -fsanitize=address,undefined" OFF)
if(ONDRIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/zlib_decoder.cmake)

file(GLOB ONDRIX_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/*.cpp)
# The configuration block is loaded from a finished file here, and there is
# no process entry of the stub's.
list(FILTER ONDRIX_FORMAT_SOURCES EXCLUDE REGEX ".*_stub\\.cpp$")
list(FILTER ONDRIX_STARTUP_SOURCES EXCLUDE REGEX ".*/entry\\.cpp$")
# The layers the builder uses, format/ and the engine, over the POSIX
# platform.
add_library(ondrix_core STATIC
    ${ONDRIX_FORMAT_SOURCES} ${ONDRIX_ENGINE_SOURCES} ${ONDRIX_POSIX_SOURCES}
    ${ONDRIX_GENERATED} ${ONDRIX_GENERATED_HEADER})
target_include_directories(ondrix_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
target_include_directories(ondrix_core PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
target_compile_options(ondrix_core PRIVATE ${ONDRIX_COMMON_WARNINGS})
# The stub's own decoder; the system's zlib is the builder's and the tests'.
# CRC-32 is libdeflate's here (format/crc32_native.cpp), the stub's own there.
target_link_libraries(ondrix_core PRIVATE ondrix_zlib_decoder ${LIBDEFLATE_LIBRARY})

# Start-up and the user interface's decisions (plain code; its Win32 dialogs
# are not), above the engine: the stub's alone, run natively by the tests.
# The builder does not link them.
file(GLOB ONDRIX_UI_RULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*_rules.cpp)
add_library(ondrix_startup STATIC ${ONDRIX_STARTUP_SOURCES} ${ONDRIX_UI_RULES})
target_compile_options(ondrix_startup PRIVATE ${ONDRIX_COMMON_WARNINGS})
target_link_libraries(ondrix_startup PUBLIC ondrix_core)

# The builder's rooms are subfolders of builder/; all but the program's
# entry go into the library the tests link.
file(GLOB_RECURSE ONDRIX_BUILDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/builder/*.cpp)
list(FILTER ONDRIX_BUILDER_SOURCES EXCLUDE REGEX "/builder/main\\.cpp$")
# The stub's own icon, which `info` tells from another one.
set(ONDRIX_STUB_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/stub_icon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/ondrix.ico)
file(READ ${CMAKE_SOURCE_DIR}/resources/ondrix.ico ONDRIX_STUB_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ONDRIX_STUB_ICON_BYTES "${ONDRIX_STUB_ICON_HEX}")
file(CONFIGURE OUTPUT ${ONDRIX_STUB_ICON_SOURCE} CONTENT
    "// Made from resources/ondrix.ico by cmake/native.cmake.\n#include \"builder/finished/stub_icon.h\"\nnamespace ondrix {\nconst unsigned char kStubIconFile[] = {@ONDRIX_STUB_ICON_BYTES@};\nconst unsigned long kStubIconFileSize = sizeof kStubIconFile;\n}  // namespace ondrix\n"
    @ONLY)
add_library(ondrix_builder STATIC ${ONDRIX_BUILDER_SOURCES} ${ONDRIX_STUB_ICON_SOURCE})
target_compile_options(ondrix_builder PRIVATE ${ONDRIX_COMMON_WARNINGS})
target_include_directories(ondrix_builder PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(ondrix_builder PUBLIC ondrix_core ZLIB::ZLIB ${LIBDEFLATE_LIBRARY} Threads::Threads)

add_executable(ondrix-sfx ${CMAKE_SOURCE_DIR}/builder/main.cpp)
target_compile_options(ondrix-sfx PRIVATE ${ONDRIX_COMMON_WARNINGS})
target_link_libraries(ondrix-sfx PRIVATE ondrix_builder)
set_target_properties(ondrix-sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ONDRIX_BIN_DIR})

# Building this tree builds the i686 stub and its x86_64 twin too, each in a
# tree of its own under stubs/ with the MinGW toolchain, straight into
# ONDRIX_BIN_DIR: so the tests never meet a stub older than its sources.
option(ONDRIX_STUBS "Build the stubs with the native tree (needs MinGW-w64)" ON)
if(ONDRIX_STUBS)
    include(ExternalProject)
    foreach(arch i686 x86_64)
        ExternalProject_Add(ondrix_stub_${arch}
            SOURCE_DIR ${CMAKE_SOURCE_DIR}
            PREFIX ${CMAKE_BINARY_DIR}/stubs
            BINARY_DIR ${CMAKE_BINARY_DIR}/stubs/${arch}
            CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${arch}.cmake
                -DCMAKE_BUILD_TYPE=MinSizeRel -DONDRIX_BIN_DIR=${ONDRIX_BIN_DIR}
                -DONDRIX_ZLIB_SOURCE_DIR=${ONDRIX_ZLIB_SOURCE_DIR}
            BUILD_ALWAYS ON
            INSTALL_COMMAND ""
            USES_TERMINAL_CONFIGURE ON
            USES_TERMINAL_BUILD ON)
    endforeach()
endif()

add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
