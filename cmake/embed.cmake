# tevako_embed(<target> <folder>...) makes a static library whose
# tevako::core::embedded table maps "<folder name>/<relative path>" to the
# bytes of every file under the given folders. The table is regenerated when
# a file is added, removed or changed.
function(tevako_embed target)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(FILTER found EXCLUDE REGEX "/\\.gitkeep$")
    list(APPEND files ${found})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/embed.py ${out} ${ARGN}
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/scripts/embed.py
    COMMENT "Embedding documents into ${target}"
    VERBATIM)
  # The generated text names the files; their bytes come in at assembly time.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${files}")
  add_library(${target} STATIC ${out} ${PROJECT_SOURCE_DIR}/src/core/embedded.cpp)
endfunction()
