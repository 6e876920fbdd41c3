# Helpers shared by the runner, tests and benchmarks.

# runner_subsystem(<folder> [DEPS <libs...>] [LIBS <external libs...>])
# One static library per runner subsystem folder, named runner_<folder>, built
# from every .cpp in the folder. Folders with no sources yet become interface
# libraries so that dependants can name them already.
function(runner_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.c)
  if(sources)
    add_library(runner_${name} STATIC ${sources})
    target_include_directories(runner_${name} PUBLIC ${PROJECT_SOURCE_DIR}/runner)
    target_link_libraries(runner_${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  else()
    add_library(runner_${name} INTERFACE)
    target_include_directories(runner_${name} INTERFACE ${PROJECT_SOURCE_DIR}/runner)
    target_link_libraries(runner_${name} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
endfunction()

# runner_link_executable(<target>): every executable of the project links the
# global operator new/delete of the memory manager unless RUNNER_SYSTEM_NEW is on.
function(runner_link_executable target)
  if(NOT RUNNER_SYSTEM_NEW)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:runner_global_new>)
    target_link_libraries(${target} PRIVATE runner_core)
  endif()
endfunction()
