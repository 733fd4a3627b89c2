# The stub: a Windows GUI program without the compiler's run-time library,
# entered at ProgramEntry, importing only system DLLs, zlib's decoder linked in.
file(GLOB ONDRIX_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.cpp)
file(GLOB ONDRIX_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)
enable_language(RC)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(ONDRIX_STUB_NAME ondrix-stub-x64)
    set(ONDRIX_ENTRY ProgramEntry)
else()
    set(ONDRIX_STUB_NAME ondrix-stub)
    set(ONDRIX_ENTRY _ProgramEntry)
endif()

# On the 32-bit product, arguments are pushed rather than stored into a frame
# reserved ahead, and the stack is kept aligned to 4 bytes, all that the
# system's calling convention promises and this code needs (no vector
# instructions): together about a tenth of the code.  Pushing needs the stack
# probes off, so no frame may reach past the guard page below the stack's
# committed end: the link refuses any frame near a page (4 KiB).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(ONDRIX_I686_CODE "")
else()
    set(ONDRIX_I686_CODE -mno-accumulate-outgoing-args -mno-stack-arg-probe -mpreferred-stack-boundary=2)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/zlib_decoder.cmake)
# The decoder joins the link-time optimisation (its texts shared with ours,
# what the stub never uses dropped) and packs its tables as ours are.
target_compile_options(ondrix_zlib_decoder PRIVATE -flto -malign-data=abi ${ONDRIX_I686_CODE})

list(FILTER ONDRIX_FORMAT_SOURCES EXCLUDE REGEX ".*_native\\.cpp$")
add_executable(${ONDRIX_STUB_NAME} WIN32
    ${ONDRIX_FORMAT_SOURCES} ${ONDRIX_STARTUP_SOURCES} ${ONDRIX_ENGINE_SOURCES} ${ONDRIX_UI_SOURCES}
    ${ONDRIX_WIN32_SOURCES} ${ONDRIX_GENERATED} ${ONDRIX_GENERATED_HEADER} ${CMAKE_SOURCE_DIR}/resources/stub.rc)
target_include_directories(${ONDRIX_STUB_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# The resource script takes in the icon and the manifest.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/stub.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/stub.manifest;${CMAKE_SOURCE_DIR}/resources/ondrix.ico")
target_compile_definitions(${ONDRIX_STUB_NAME} PRIVATE ONDRIX_STUB=1 WIN32_LEAN_AND_MEAN)
target_compile_options(${ONDRIX_STUB_NAME} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ONDRIX_COMMON_WARNINGS} -fno-exceptions -fno-rtti
        -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
        -fno-stack-protector -ffunction-sections -Oz -flto
        # Smaller code, measured: the frame pointer only costs bytes here,
        # and the dominator pass's copies of code paths make this program
        # larger, not faster where it matters.
        -fomit-frame-pointer -fno-tree-dominator-opts
        # Data aligned as the ABI needs, not padded to 32 bytes for vectors.
        -malign-data=abi ${ONDRIX_I686_CODE}>)
target_link_options(${ONDRIX_STUB_NAME} PRIVATE
    -nostdlib -nostartfiles -flto -Oz -Wl,-e,${ONDRIX_ENTRY} -Wl,--gc-sections -s -Wframe-larger-than=3072 -Werror ${ONDRIX_I686_CODE}
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--subsystem,windows -Wl,--no-insert-timestamp -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub.ld)
target_link_libraries(${ONDRIX_STUB_NAME} PRIVATE ondrix_zlib_decoder
    -lkernel32 -luser32 -lgdi32 -ladvapi32 -lgcc)
set_target_properties(${ONDRIX_STUB_NAME} PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stub.ld
    RUNTIME_OUTPUT_DIRECTORY ${ONDRIX_BIN_DIR} OUTPUT_NAME ${ONDRIX_STUB_NAME})
