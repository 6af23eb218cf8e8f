# Build helpers shared by every folder. Sources are found by glob so that a
# new file in a folder joins its target without touching any list.

# zk_glob(OUT DIR...): every .cpp and .c below the given folders.
function(zk_glob out)
  set(files "")
  foreach(d ${ARGN})
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND files ${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# zk_add_subdirs(DIR...): each folder that has a CMakeLists.txt of its own.
macro(zk_add_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endmacro()

# zk_link_if(TARGET SCOPE LIB...): links each library that exists as a target.
function(zk_link_if tgt scope)
  foreach(l ${ARGN})
    if(TARGET ${l})
      target_link_libraries(${tgt} ${scope} ${l})
    endif()
  endforeach()
endfunction()

# A module the engine opens by file name: no "lib" prefix, ".so" suffix.
function(zk_module tgt name)
  set_target_properties(${tgt} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so")
endfunction()
