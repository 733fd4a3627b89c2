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

# zlib's raw decoder, taken from the static library as objects without their
# unwind tables: nothing in a program without exceptions reads them, and they
# would cost a section of their own.
find_library(ONDRIX_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
get_filename_component(ONDRIX_TOOL_PREFIX ${CMAKE_CXX_COMPILER} NAME)
string(REGEX REPLACE "g\\+\\+$" "" ONDRIX_TOOL_PREFIX ${ONDRIX_TOOL_PREFIX})
set(ONDRIX_ZLIB_MEMBERS infback.o inffast.o inftrees.o)
set(ONDRIX_ZLIB_DIR ${CMAKE_BINARY_DIR}/zlib-objects)
list(TRANSFORM ONDRIX_ZLIB_MEMBERS PREPEND ${ONDRIX_ZLIB_DIR}/ OUTPUT_VARIABLE ONDRIX_ZLIB_OBJECTS)
set(ONDRIX_STRIP_UNWIND)
foreach(member ${ONDRIX_ZLIB_MEMBERS})
    list(APPEND ONDRIX_STRIP_UNWIND COMMAND ${ONDRIX_TOOL_PREFIX}objcopy --remove-section=.eh_frame ${member})
endforeach()
file(MAKE_DIRECTORY ${ONDRIX_ZLIB_DIR})
add_custom_command(
    OUTPUT ${ONDRIX_ZLIB_OBJECTS}
    COMMAND ${ONDRIX_TOOL_PREFIX}ar x ${ONDRIX_ZLIB_ARCHIVE} ${ONDRIX_ZLIB_MEMBERS}
    ${ONDRIX_STRIP_UNWIND}
    WORKING_DIRECTORY ${ONDRIX_ZLIB_DIR}
    DEPENDS ${ONDRIX_ZLIB_ARCHIVE}
    COMMENT "Taking zlib's decoder objects")
set_source_files_properties(${ONDRIX_ZLIB_OBJECTS} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

add_executable(${ONDRIX_STUB_NAME} WIN32
    ${ONDRIX_STARTUP_SOURCES} ${ONDRIX_ENGINE_SOURCES} ${ONDRIX_UI_SOURCES}
    ${ONDRIX_WIN32_SOURCES} ${ONDRIX_GENERATED} ${CMAKE_SOURCE_DIR}/resources/stub.rc
    ${ONDRIX_ZLIB_OBJECTS})
target_include_directories(${ONDRIX_STUB_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(${ONDRIX_STUB_NAME} PRIVATE ONDRIX_STUB=1 WIN32_LEAN_AND_MEAN)
target_compile_options(${ONDRIX_STUB_NAME} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ONDRIX_COMMON_WARNINGS} -fno-exceptions -fno-rtti
        -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
        -fno-stack-protector -ffunction-sections -Os>)
target_link_options(${ONDRIX_STUB_NAME} PRIVATE
    -nostdlib -nostartfiles -Wl,-e,${ONDRIX_ENTRY} -Wl,--gc-sections -s
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--subsystem,windows -Wl,--no-insert-timestamp)
target_link_libraries(${ONDRIX_STUB_NAME} PRIVATE
    -lkernel32 -luser32 -lgdi32 -ladvapi32 -lgcc)
set_target_properties(${ONDRIX_STUB_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin OUTPUT_NAME ${ONDRIX_STUB_NAME})
