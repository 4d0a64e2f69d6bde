# The Python 3 that makes the driver package's catalog (packaging/windows/make_catalog.py)
# and checks it: the first of DORMANE_CATALOG_PYTHON, the python3 on PATH and the system's
# own that can import asn1crypto (Debian: python3-asn1crypto, for the system's python3; a
# python3 of another installation earlier on PATH does not see it).
if(DORMANE_CATALOG_PYTHON_FOUND)
  return()
endif()
set(DORMANE_CATALOG_PYTHON "" CACHE FILEPATH "Python 3 with asn1crypto, for the driver catalog")
set(candidates ${DORMANE_CATALOG_PYTHON})
find_program(path_python3 python3 NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
list(APPEND candidates ${path_python3} /usr/bin/python3)
set(DORMANE_CATALOG_PYTHON_FOUND "" CACHE INTERNAL "")
foreach(candidate ${candidates})
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import asn1crypto" RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(DORMANE_CATALOG_PYTHON_FOUND ${candidate} CACHE INTERNAL "")
      break()
    endif()
  endif()
endforeach()
if(NOT DORMANE_CATALOG_PYTHON_FOUND)
  message(WARNING "No python3 with asn1crypto (Debian package python3-asn1crypto): the driver "
                  "catalog is not made and not checked")
endif()
