# Batches (unity builds). With TESS_UNITY the sources of a target are
# compiled a few at a time, each batch one unit: the headers and the inline
# code they share are compiled once per batch, and the precompiled header is
# loaded once per batch instead of once per source. Sources whose file-local
# names (what they declare at the start of a line: types, aliases,
# functions, constants, macros) meet go to different batches, so that a new
# file needs no care and no two file-local things of one name ever share a
# unit; a source that must be compiled alone sets SKIP_UNITY_BUILD_INCLUSION.
# Compiler messages and the sanitizers' reports still name each source's own
# file and line.
set(TESS_UNITY_BATCH_SIZE 8)

# The names a source declares at namespace level (the house style starts
# them at the beginning of a line): two sources sharing one are kept apart.
function(tess_local_names src out)
  file(STRINGS ${src} lines REGEX "^[A-Za-z_#]")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#[ ]*define[ ]+([A-Za-z_][A-Za-z0-9_]*)")
    elseif(line MATCHES "^using[ ]+([A-Za-z_][A-Za-z0-9_]*)[ ]*=")
    elseif(line MATCHES "^(template[ ]*<[^>]*>[ ]*)?(struct|class|union|enum|enum[ ]+class)[ ]+([A-Za-z_][A-Za-z0-9_]*)")
      set(CMAKE_MATCH_1 ${CMAKE_MATCH_3})
    elseif(line MATCHES "^(return|namespace|using|typedef|extern|TEST|INSTANTIATE|Q_|#)")
      continue()
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]([A-Za-z_][A-Za-z0-9_]*)[ ]*[(=;{[]")
    else()
      continue()
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_ITEM names main)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# With KEEP_USING_ALONE a source that opens a namespace for the rest of its
# unit (a file-scope "using namespace") is compiled alone: in a batch that
# would reach the sources after it.
function(tess_batch_sources name)
  cmake_parse_arguments(B "KEEP_USING_ALONE" "" "" ${ARGN})
  if(NOT TESS_UNITY)
    return()
  endif()
  get_target_property(dir ${name} SOURCE_DIR)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # First fit: each source joins the first batch with room and none of its names.
  get_target_property(sources ${name} SOURCES)
  set(batches 0)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${name} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR skip OR NOT EXISTS ${path})
      continue()
    endif()
    if(B_KEEP_USING_ALONE)
      file(STRINGS ${path} opens REGEX "^using namespace")
      if(opens)
        continue()
      endif()
    endif()
    tess_local_names(${path} names)
    set(chosen "")
    foreach(b RANGE ${batches})
      if(b EQUAL batches)
        math(EXPR batches "${batches} + 1")
        set(batch_names_${b} "")
        set(batch_size_${b} 0)
      endif()
      if(batch_size_${b} GREATER_EQUAL TESS_UNITY_BATCH_SIZE)
        continue()
      endif()
      set(clash FALSE)
      foreach(n IN LISTS names)
        if(n IN_LIST batch_names_${b})
          set(clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(chosen ${b})
        break()
      endif()
    endforeach()
    list(APPEND batch_names_${chosen} ${names})
    math(EXPR batch_size_${chosen} "${batch_size_${chosen}} + 1")
    set_source_files_properties(${path} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP ${name}_${chosen})
  endforeach()
endfunction()

