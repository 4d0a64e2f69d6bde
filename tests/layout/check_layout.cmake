# Checks the wizard's folders under ROOT (cmake -DROOT=<tree> -P check_layout.cmake):
# - no two headers under wizard/ share a file name (an include must never depend on the
#   include path's order to find its header);
# - nothing in wizard/core includes a toolkit header (Qt's or the Windows API's), so that the
#   core builds and is tested on every platform.
# Every fault found is printed, then the script fails.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layout.cmake")
endif()

set(faults 0)

file(GLOB_RECURSE headers RELATIVE ${ROOT} ${ROOT}/wizard/*.h ${ROOT}/wizard/*.hpp)
if(NOT headers)
  message(FATAL_ERROR "no headers under ${ROOT}/wizard")
endif()
list(SORT headers)
set(names)
foreach(header ${headers})
  get_filename_component(name ${header} NAME)
  string(MAKE_C_IDENTIFIER "${name}" key)
  if(DEFINED seen_${key})
    message("duplicate header name: ${name} (${seen_${key}} and ${header})")
    math(EXPR faults "${faults} + 1")
  else()
    set(seen_${key} ${header})
  endif()
endforeach()

# Qt's (<QWidget>, <QtCore/QObject>) and the Windows API's (<windows.h>, <commctrl.h>...).
set(windows_regex "^(windows|winuser|wingdi|winbase|windef|commctrl|commdlg|objidl|ole2|olectl|oleacc|shellapi|shlobj|uxtheme|gdiplus|dwmapi|shellscalingapi)\\.h$")
file(GLOB_RECURSE core_files RELATIVE ${ROOT} ${ROOT}/wizard/core/*)
list(SORT core_files)
foreach(file ${core_files})
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    string(TOLOWER "${included}" lower)
    if(included MATCHES "^Q" OR lower MATCHES "${windows_regex}")
      message("toolkit header <${included}> in ${file}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} layout fault(s) under ${ROOT}/wizard")
endif()
list(LENGTH headers header_count)
list(LENGTH core_files core_count)
message("layout ok: ${header_count} headers, ${core_count} core files")
