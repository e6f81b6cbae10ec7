# tevako_vendor_page() copies the page's pinned libraries from
# frontend/node_modules (installed from the lock file by scripts/setup) into
# frontend/dist/vendor/, where the embedding step finds them. It runs at
# configure time, before the embedded table globs the page's folder. A copy
# is rewritten only when its source differs, and files no longer on the list
# are removed so the table never carries a stale library.
function(tevako_vendor_page)
  set(modules ${PROJECT_SOURCE_DIR}/frontend/node_modules)
  set(vendor ${PROJECT_SOURCE_DIR}/frontend/dist/vendor)
  # source below node_modules | name below vendor
  set(files
    "codemirror/lib/codemirror.js|codemirror/codemirror.js"
    "codemirror/lib/codemirror.css|codemirror/codemirror.css"
    "codemirror/mode/xml/xml.js|codemirror/mode/xml.js"
    "codemirror/mode/javascript/javascript.js|codemirror/mode/javascript.js"
    "codemirror/mode/css/css.js|codemirror/mode/css.js"
    "codemirror/mode/htmlmixed/htmlmixed.js|codemirror/mode/htmlmixed.js"
    "codemirror/mode/markdown/markdown.js|codemirror/mode/markdown.js"
    "codemirror/addon/fold/foldcode.js|codemirror/fold/foldcode.js"
    "codemirror/addon/fold/foldgutter.js|codemirror/fold/foldgutter.js"
    "codemirror/addon/fold/foldgutter.css|codemirror/fold/foldgutter.css"
    "codemirror/addon/fold/xml-fold.js|codemirror/fold/xml-fold.js"
    "codemirror/addon/fold/brace-fold.js|codemirror/fold/brace-fold.js"
    "codemirror/addon/fold/indent-fold.js|codemirror/fold/indent-fold.js"
    "codemirror/addon/fold/comment-fold.js|codemirror/fold/comment-fold.js"
    "codemirror/addon/fold/markdown-fold.js|codemirror/fold/markdown-fold.js"
    "codemirror/LICENSE|codemirror/LICENSE"
    "js-beautify/js/lib/beautify.js|js-beautify/beautify.js"
    "js-beautify/js/lib/beautify-css.js|js-beautify/beautify-css.js"
    "js-beautify/js/lib/beautify-html.js|js-beautify/beautify-html.js"
    "js-beautify/LICENSE|js-beautify/LICENSE"
    "marked/marked.min.js|marked/marked.min.js"
    "marked/LICENSE.md|marked/LICENSE.md"
    "dompurify/dist/purify.min.js|dompurify/purify.min.js"
    "dompurify/LICENSE|dompurify/LICENSE")

  set(missing)
  set(wanted)
  foreach(entry ${files})
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 src)
    list(GET pair 1 dst)
    if(NOT EXISTS ${modules}/${src})
      list(APPEND missing ${src})
      continue()
    endif()
    # configure_file makes the source a configure dependency: a new install
    # of the modules re-runs the copy.
    configure_file(${modules}/${src} ${vendor}/${dst} COPYONLY)
    list(APPEND wanted ${vendor}/${dst})
  endforeach()
  if(missing)
    list(JOIN missing "\n  " list)
    message(FATAL_ERROR
      "The page's libraries are not installed in frontend/node_modules; missing:\n  ${list}\n"
      "Run scripts/setup (make run and make test do) to install them from frontend/package-lock.json.")
  endif()

  file(GLOB_RECURSE present LIST_DIRECTORIES false ${vendor}/*)
  foreach(f ${present})
    if(NOT f IN_LIST wanted)
      file(REMOVE ${f})
    endif()
  endforeach()
endfunction()
