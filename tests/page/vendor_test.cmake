# The copy of the page's libraries, run in script mode on a folder of its
# own: cmake -DSOURCE=<repository> -DWORK=<folder> -DMODE=missing|copy -P …
#   missing: nothing installed; the copy must stop and say what to run.
#   copy:    a complete install; the copy must carry the pinned files and
#            drop a stale one.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/vendor.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/frontend/dist)
set(PROJECT_SOURCE_DIR ${WORK})

if(MODE STREQUAL "copy")
  # Every file of the real install, each holding its own name.
  file(GLOB_RECURSE real RELATIVE ${SOURCE}/frontend/node_modules ${SOURCE}/frontend/node_modules/codemirror/lib/*
       ${SOURCE}/frontend/node_modules/codemirror/mode/*/*.js ${SOURCE}/frontend/node_modules/codemirror/addon/fold/*
       ${SOURCE}/frontend/node_modules/js-beautify/js/lib/*.js ${SOURCE}/frontend/node_modules/marked/*
       ${SOURCE}/frontend/node_modules/dompurify/* ${SOURCE}/frontend/node_modules/codemirror/LICENSE
       ${SOURCE}/frontend/node_modules/js-beautify/LICENSE)
  foreach(f ${real})
    file(WRITE ${WORK}/frontend/node_modules/${f} "${f}")
  endforeach()
  file(WRITE ${WORK}/frontend/dist/vendor/old/stale.js "stale")
endif()

tevako_vendor_page()

foreach(pair "codemirror/codemirror.js|codemirror/lib/codemirror.js"
             "codemirror/mode/htmlmixed.js|codemirror/mode/htmlmixed/htmlmixed.js"
             "codemirror/fold/markdown-fold.js|codemirror/addon/fold/markdown-fold.js"
             "js-beautify/beautify-html.js|js-beautify/js/lib/beautify-html.js"
             "marked/marked.min.js|marked/marked.min.js"
             "dompurify/purify.min.js|dompurify/dist/purify.min.js")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 copy)
  list(GET pair 1 from)
  file(READ ${WORK}/frontend/dist/vendor/${copy} got)
  if(NOT got STREQUAL from)
    message(FATAL_ERROR "vendor/${copy} holds \"${got}\", not the copy of ${from}")
  endif()
endforeach()
if(EXISTS ${WORK}/frontend/dist/vendor/old/stale.js)
  message(FATAL_ERROR "a file no longer on the list stayed in vendor/")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "vendor copy ok")
