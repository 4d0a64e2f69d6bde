# Adds to the list named by `var` the 150 % and 200 % copies of every BITMAP/<id> in it,
# under the numbers ArtworkScales.h gives them (30000 and 40000 above the bitmap's own).
function(dormane_scaled_bitmap_names var)
  set(names ${${var}})
  foreach(offset 30000 40000)
    foreach(name ${${var}})
      if(name MATCHES "^BITMAP/([0-9]+)$")
        math(EXPR scaled "${CMAKE_MATCH_1} + ${offset}")
        list(APPEND names BITMAP/${scaled})
      endif()
    endforeach()
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()
