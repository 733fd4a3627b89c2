# Native build: the program's logic over the POSIX platform, the builder and
# the tests.
set(ONDRIX_BIN_DIR "${CMAKE_BINARY_DIR}/../bin" CACHE PATH "Where scripts/build.sh collects the programs")
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
enable_testing()

include(${CMAKE_SOURCE_DIR}/cmake/zlib_decoder.cmake)

file(GLOB ONDRIX_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/*.cpp)
# The configuration block is loaded from a finished file here, and there is
# no process entry of the stub's.
list(FILTER ONDRIX_FORMAT_SOURCES EXCLUDE REGEX ".*_stub\\.cpp$")
list(FILTER ONDRIX_STARTUP_SOURCES EXCLUDE REGEX ".*/entry\\.cpp$")
add_library(ondrix_core STATIC
    ${ONDRIX_FORMAT_SOURCES} ${ONDRIX_STARTUP_SOURCES} ${ONDRIX_ENGINE_SOURCES} ${ONDRIX_POSIX_SOURCES}
    ${ONDRIX_GENERATED} ${ONDRIX_GENERATED_HEADER})
target_include_directories(ondrix_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
target_compile_options(ondrix_core PRIVATE ${ONDRIX_COMMON_WARNINGS})
# The stub's own decoder; the system's zlib is the builder's and the tests'.
target_link_libraries(ondrix_core PRIVATE ondrix_zlib_decoder)

file(GLOB ONDRIX_BUILDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/builder/*.cpp)
list(FILTER ONDRIX_BUILDER_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
add_library(ondrix_builder STATIC ${ONDRIX_BUILDER_SOURCES})
target_compile_options(ondrix_builder PRIVATE ${ONDRIX_COMMON_WARNINGS})
target_link_libraries(ondrix_builder PUBLIC ondrix_core ZLIB::ZLIB)

add_executable(ondrix-sfx ${CMAKE_SOURCE_DIR}/builder/main.cpp)
target_compile_options(ondrix-sfx PRIVATE ${ONDRIX_COMMON_WARNINGS})
target_link_libraries(ondrix-sfx PRIVATE ondrix_builder)
set_target_properties(ondrix-sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
