# The artwork both views carry, as TYPE/<id> (the ids of DialogTemplates.h; tools/artwork
# draws each one).
set(DORMANE_ARTWORK_NAMES
  BITMAP/225 BITMAP/227 BITMAP/235 BITMAP/236 BITMAP/241 BITMAP/2009 BITMAP/2010
  BITMAP/2012 BITMAP/2013 BITMAP/2015 BITMAP/2042
  GIF/232 CURSOR/3001 ICON/201)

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
