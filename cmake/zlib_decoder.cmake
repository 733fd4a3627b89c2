# zlib's raw decoder, compiled from zlib's sources (scripts/setup.sh fetches
# them into .deps/zlib), in one configuration for the stub and the native
# engine alike: for size, with the fixed Huffman tables built at first use
# instead of 2 KiB of constant tables; its inner loop, inflate_fast, for speed.
# Z_PREFIX renames its symbols (z_inflateBack, ...), so a native program can
# link the system's zlib beside it: the builder and the tests compress and
# check with that one.
#
# A target that links ondrix_zlib_decoder gets its objects, and for its own
# sources the zlib.h of the same release, with Z_PREFIX.
set(ONDRIX_ZLIB_SOURCE_DIR ${CMAKE_SOURCE_DIR}/.deps/zlib CACHE PATH "zlib's source folder")

# Only the pinned release, file by file (cmake/zlib_sources.sha256).
set(ONDRIX_ZLIB_PINS ${CMAKE_SOURCE_DIR}/cmake/zlib_sources.sha256)
file(STRINGS ${ONDRIX_ZLIB_PINS} ONDRIX_ZLIB_PIN_LINES REGEX "^[^#]")
set(ONDRIX_ZLIB_DECODER_SOURCES)
foreach(line IN LISTS ONDRIX_ZLIB_PIN_LINES)
    if(line MATCHES "^version (.+)$")
        set(ONDRIX_ZLIB_VERSION ${CMAKE_MATCH_1})
        continue()
    endif()
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        message(FATAL_ERROR "cmake/zlib_sources.sha256: unreadable line \"${line}\"")
    endif()
    set(file ${ONDRIX_ZLIB_SOURCE_DIR}/${CMAKE_MATCH_2})
    set(expected ${CMAKE_MATCH_1})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "zlib ${ONDRIX_ZLIB_VERSION}: ${file} is missing: run scripts/setup.sh")
    endif()
    file(SHA256 ${file} actual)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "zlib ${ONDRIX_ZLIB_VERSION}: ${file} differs from the pinned file "
            "(cmake/zlib_sources.sha256): run scripts/setup.sh")
    endif()
    # A changed or deleted file runs these checks again at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    if(file MATCHES "\\.c$")
        list(APPEND ONDRIX_ZLIB_DECODER_SOURCES ${file})
    endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ONDRIX_ZLIB_PINS})

# The decoder's error texts (strm->msg) are read by nothing of ours: the
# sources are compiled from copies without the statements that set them, so
# neither the texts nor those stores take room in the stub.  Each copy is
# written only when it changes, so a new configure rebuilds nothing.
set(ONDRIX_ZLIB_QUIET_DIR ${CMAKE_BINARY_DIR}/zlib_decoder)
set(ONDRIX_ZLIB_QUIET_SOURCES)
foreach(file IN LISTS ONDRIX_ZLIB_DECODER_SOURCES)
    get_filename_component(name ${file} NAME)
    file(READ ${file} text)
    string(REGEX REPLACE "strm->msg =[ \t\r\n]*\\(char \\*\\)\"[^\"]*\";" ";" quiet "${text}")
    if(quiet MATCHES "strm->msg =[ \t\r\n]*\\(char")
        message(FATAL_ERROR "zlib ${ONDRIX_ZLIB_VERSION}: ${file}: an error text is left")
    endif()
    set(copy ${ONDRIX_ZLIB_QUIET_DIR}/${name})
    set(old "")
    if(EXISTS ${copy})
        file(READ ${copy} old)
    endif()
    if(NOT old STREQUAL quiet)
        file(WRITE ${copy} "${quiet}")
    endif()
    list(APPEND ONDRIX_ZLIB_QUIET_SOURCES ${copy})
endforeach()

add_library(ondrix_zlib_decoder OBJECT ${ONDRIX_ZLIB_QUIET_SOURCES})
# The copies include zlib's headers from the source folder.
target_include_directories(ondrix_zlib_decoder SYSTEM PUBLIC ${ONDRIX_ZLIB_SOURCE_DIR})
target_compile_definitions(ondrix_zlib_decoder PUBLIC Z_PREFIX PRIVATE BUILDFIXED)
target_compile_options(ondrix_zlib_decoder PRIVATE -Os -w -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -ffunction-sections)
set_source_files_properties(${ONDRIX_ZLIB_QUIET_DIR}/inffast.c PROPERTIES COMPILE_OPTIONS -O2)
