# The hardening Debian gives the programs it ships, on both platforms where the toolchain has
# it: position-independent executables, a stack protector, checked libc calls (which need an
# optimising build) and format-string checks; read-only relocations bound at start on Linux,
# ASLR (with 64-bit entropy) and DEP on Windows.
option(DORMANE_HARDENING "Build with the distribution's hardening flags" ON)
if(NOT DORMANE_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
if(WIN32)
  # mingw-w64 takes the stack protector's and fortified calls' runtime from libssp, which
  # the driver links when it sees the flag at link time too.
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat
                   LINKER:--high-entropy-va)
else()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
