# tevako_embed(<target> <folder>...) makes a static library whose
# tevako::core::embedded table maps "<folder name>/<relative path>" to the
# bytes of every file under the given folders (".gitkeep" placeholders
# excepted). The table follows the folders: a file added, removed or changed
# is reflected by the next build.
function(tevako_embed target)
  set(files)
  set(manifest_text)
  foreach(dir ${ARGN})
    get_filename_component(base "${dir}" NAME)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(FILTER found EXCLUDE REGEX "/\\.gitkeep$")
    foreach(f ${found})
      file(RELATIVE_PATH rel "${dir}" "${f}")
      string(APPEND manifest_text "${base}/${rel}\t${f}\n")
    endforeach()
    list(APPEND files ${found})
  endforeach()

  # The list of files is an input of its own: a file removed, or added with
  # an old modification time, changes no input the generator would otherwise
  # see, and the table would go on naming it (or miss it). The manifest is
  # rewritten only when the list changes, so an unchanged list costs nothing.
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
  set(old_text)
  if(EXISTS ${manifest})
    file(READ ${manifest} old_text)
  endif()
  if(NOT old_text STREQUAL manifest_text)
    file(WRITE ${manifest} "${manifest_text}")
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/embed.py ${manifest} ${out}
    DEPENDS ${manifest} ${PROJECT_SOURCE_DIR}/scripts/embed.py
    COMMENT "Embedding documents into ${target}"
    VERBATIM)
  # The generated text only names the files; their bytes come in at assembly
  # time (.incbin), so a changed file must recompile the table's object.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${files}")
  add_library(${target} STATIC ${out} ${PROJECT_SOURCE_DIR}/src/core/embedded.cpp)
endfunction()
