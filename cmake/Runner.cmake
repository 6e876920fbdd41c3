# Helpers shared by the runner, tests and benchmarks.

option(RUNNER_UNITY_LIBS "Compile the library files listed in runner/<folder>/batches.txt and tools/datapack/batches.txt in batches" OFF)

# Batches (unity build) of a library: every line of <dir>/batches.txt names
# files that are compiled as one translation unit, which parses the headers they share once.
# A file joins a line only when it builds beside the others there: no file-local name
# (anonymous namespace, static, macro, using-directive) of one repeats another's. Files on no
# line, a new one included, are compiled on their own.
function(runner_library_batches target dir)
  set(list_file ${dir}/batches.txt)
  if(NOT RUNNER_UNITY_LIBS OR NOT EXISTS ${list_file})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  set(batch 0)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      separate_arguments(files UNIX_COMMAND "${line}")
      foreach(file ${files})
        set_source_files_properties(${dir}/${file} TARGET_DIRECTORY ${target}
                                    PROPERTIES UNITY_GROUP batch_${batch})
      endforeach()
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# runner_subsystem(<name> [FOLDER <folder>] [EXCLUDE <regex>] [DEPS <libs...>] [LIBS <external libs...>])
# One static library per runner subsystem folder, named runner_<name>, built
# from every .cpp in the folder (<name> unless FOLDER names another, such as a sub-folder),
# leaving out files whose path matches EXCLUDE (a library of their own).
# Folders with no sources yet become interface libraries so that dependants can name them already.
function(runner_subsystem name)
  cmake_parse_arguments(ARG "" "FOLDER;EXCLUDE" "DEPS;LIBS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.c)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(runner_${name} STATIC ${sources})
    target_include_directories(runner_${name} PUBLIC ${PROJECT_SOURCE_DIR}/runner)
    target_link_libraries(runner_${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
    runner_library_batches(runner_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
  else()
    add_library(runner_${name} INTERFACE)
    target_include_directories(runner_${name} INTERFACE ${PROJECT_SOURCE_DIR}/runner)
    target_link_libraries(runner_${name} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
endfunction()

# runner_link_executable(<target>): every executable of the project links the
# global operator new/delete of the memory manager unless RUNNER_SYSTEM_NEW is on, and
# the sanitizer runtime's defaults in the sanitizer build.
function(runner_link_executable target)
  if(NOT RUNNER_SYSTEM_NEW)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:runner_global_new>)
    target_link_libraries(${target} PRIVATE runner_core)
  endif()
  if(RUNNER_SANITIZE)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:runner_sanitizer_options>)
  endif()
endfunction()
