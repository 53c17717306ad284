# Copies the library's headers from SOURCE (src/) to DEST (<build>/include/qvtcte)
# the way they are installed: a host includes <qvtcte/service/qvtCTe.h>, so
# every include of another unit ("platform/rtl/Format.h") becomes
# "qvtcte/platform/rtl/Format.h" and needs nothing but the installed include
# folder. Headers that include an outside C library's own headers (libxml2,
# libcurl, cairo ...) are the implementation's business, left out: a host
# would need those libraries' development files to read them, and no public
# header includes them.
#
#   cmake -DSOURCE=src -DDEST=build/include/qvtcte -P cmake/StageHeaders.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "StageHeaders.cmake needs -DSOURCE=... -DDEST=...")
endif()
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
if(DEFINED DEST)
  get_filename_component(DEST "${DEST}" ABSOLUTE)
endif()

set(layers "platform|foundations|dataentry|service|design")
set(outside_c_libraries "libxml/|xmlsec/|openssl/|curl/|cairo|pango/|glib|zip\\.h|zlib\\.h|qrencode\\.h|jpeglib\\.h")

file(GLOB_RECURSE headers RELATIVE "${SOURCE}" "${SOURCE}/*.h")
if(NOT headers)
  message(FATAL_ERROR "No header under ${SOURCE}")
endif()
set(private "")
set(staged "")
foreach(header IN LISTS headers)
  file(READ "${SOURCE}/${header}" text)
  if(text MATCHES "#include <(${outside_c_libraries})")
    list(APPEND private "${header}")
    continue()
  endif()
  string(REGEX REPLACE "#include \"(${layers})/" "#include \"qvtcte/\\1/" text "${text}")
  # Written only when it changed, so the host's builds do not rebuild for nothing.
  set(target "${DEST}/${header}")
  set(old "")
  if(EXISTS "${target}")
    file(READ "${target}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${target}" "${text}")
  endif()
  list(APPEND staged "${header}")
endforeach()

# A staged header may not include one that was left out.
foreach(header IN LISTS staged)
  file(READ "${DEST}/${header}" text)
  foreach(left_out IN LISTS private)
    string(FIND "${text}" "#include \"qvtcte/${left_out}\"" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${header} includes ${left_out}, which includes an outside library's header")
    endif()
  endforeach()
endforeach()

# Headers removed from the sources leave the staged tree too.
file(GLOB_RECURSE present RELATIVE "${DEST}" "${DEST}/*.h")
foreach(header IN LISTS present)
  if(NOT header IN_LIST staged)
    file(REMOVE "${DEST}/${header}")
  endif()
endforeach()
