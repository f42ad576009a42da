# Builds the static Linux stub against musl with the host's GCC: musl's headers and libc.a (Debian's
# musl-dev, through the specs file of musl-gcc), GCC's own libstdc++ headers and archives, and
# Debian's libz.a and libdeflate.a, which link unchanged. Included by stub/CMakeLists.txt for the
# `stub` target.

# Debian names musl's folders after the GNU triplet with "musl" for "gnu"; musl's own install
# puts them under /usr/lib/musl.
string(REPLACE "-gnu" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
find_file(MIRVO_MUSL_SPECS musl-gcc.specs
  PATHS /usr/lib/${musl_triplet} /usr/local/musl/lib /usr/lib/musl/lib NO_DEFAULT_PATH)
find_path(MIRVO_MUSL_INCLUDE_DIR stdlib.h
  PATHS /usr/include/${musl_triplet} /usr/local/musl/include /usr/lib/musl/include NO_DEFAULT_PATH)
if(NOT MIRVO_MUSL_SPECS OR NOT MIRVO_MUSL_INCLUDE_DIR)
  message(FATAL_ERROR "musl was not found (musl-gcc.specs and its headers): install musl-tools and "
                      "musl-dev (tools/setup.sh does), or configure with -DMIRVO_STUB_LIBC=glibc")
endif()

# The headers, in the order the driver would give them: libstdc++'s, then musl's C library in place
# of glibc's, then GCC's own (intrinsics, cpuid.h).
set(musl_header_dirs "")
foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND musl_header_dirs ${dir})
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_include_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND musl_header_dirs ${MIRVO_MUSL_INCLUDE_DIR} ${gcc_include_dir})

# zlib's and libdeflate's headers sit beside glibc's, which the stub must not see: a copy of the
# three goes into a folder of its own.
find_file(MIRVO_ZLIB_HEADER zlib.h REQUIRED)
find_file(MIRVO_ZCONF_HEADER zconf.h REQUIRED)
set(musl_library_headers ${CMAKE_CURRENT_BINARY_DIR}/musl-include)
foreach(header ${MIRVO_ZLIB_HEADER} ${MIRVO_ZCONF_HEADER} ${LIBDEFLATE_INCLUDE_DIR}/libdeflate.h)
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${musl_library_headers}/${name} COPYONLY)
endforeach()

target_sources(stub PRIVATE ${CMAKE_CURRENT_LIST_DIR}/glibcshims.cpp)
set(musl_header_options -nostdinc)
foreach(dir ${musl_header_dirs} ${musl_library_headers})
  list(APPEND musl_header_options "SHELL:-isystem ${dir}")
endforeach()
target_compile_options(stub PRIVATE ${musl_header_options}
                       "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/glibcnames.h")
# The specs file swaps glibc's start files and libc for musl's and keeps GCC's libstdc++.a,
# libsupc++.a, libgcc.a and libgcc_eh.a. Its link line drops GCC's --eh-frame-hdr, without which
# the unwinder finds no frame of a static program and every throw aborts: it is given again.
target_link_options(stub PRIVATE "SHELL:-specs ${MIRVO_MUSL_SPECS}" LINKER:--eh-frame-hdr)
# For size: the whole program optimised at link time (28 KB less than -Os alone), no run-time type
# information (4 KB; nothing in the stub asks a type at run time), a position-dependent program as
# the static glibc stub was, and no page of padding between code and read-only data (7 KB). Then
# zlib's checksums from libdeflate (15 KB) and libstdc++'s throw helpers without gettext (7 KB).
set_property(TARGET stub PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
target_compile_options(stub PRIVATE -Oz -fno-pie -fno-rtti)
target_link_options(stub PRIVATE -Oz -no-pie LINKER:-z,noseparate-code)
target_sources(stub PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../zlibchecksums.cpp ${CMAKE_CURRENT_LIST_DIR}/../libraryerrors.cpp)
# The notices --licenses prints name musl rather than glibc.
target_compile_definitions(stub PRIVATE MIRVO_STUB_MUSL=1)
