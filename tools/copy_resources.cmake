# Copies the project's own resources into the bundle, and the fonts from
# Debian's font packages under the names the program asks for.
file(MAKE_DIRECTORY ${DST})
file(GLOB res ${SRC}/*)
foreach(f ${res})
  get_filename_component(n ${f} NAME)
  if(NOT n STREQUAL "README.md")
    file(COPY ${f} DESTINATION ${DST})
  endif()
endforeach()
set(fonts
  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf|DejaVuSans.ttf"
  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf|DejaVuSansBold.ttf"
  "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc|TT_NewRodin-B.TTF")
foreach(pair ${fonts})
  string(REPLACE "|" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${from} AND NOT EXISTS ${DST}/${to})
    configure_file(${from} ${DST}/${to} COPYONLY)
  endif()
endforeach()
# Each font package's copyright file goes beside its fonts (FONTS.txt says
# which face each file really is).
set(font_licences
  "/usr/share/doc/fonts-dejavu-core/copyright|fonts-dejavu-core.copyright"
  "/usr/share/doc/fonts-noto-cjk/copyright|fonts-noto-cjk.copyright")
foreach(pair ${font_licences})
  string(REPLACE "|" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${from})
    configure_file(${from} ${DST}/${to} COPYONLY)
  endif()
endforeach()
