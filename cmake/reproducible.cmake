# The same bytes from any folder and at any time: the build's folders are
# mapped out of everything the compiler writes (__FILE__, debug info), and
# the mingw-w64 link writes no time stamp into the PE header and no symbol
# table (which names the import libraries' folders). The archives'
# times come from SOURCE_DATE_EPOCH (scripts/release).
if(NOT MSVC)
  target_compile_options(pycore PUBLIC
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=morvane"
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()
if(MINGW)
  target_link_options(pycore PUBLIC "LINKER:--no-insert-timestamp" "LINKER:--strip-all")
endif()
