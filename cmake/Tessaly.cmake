# Helpers shared by every folder's CMakeLists.txt.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# External libraries, as imported targets named tessaly::<name>.
foreach(pc IN ITEMS openssl jansson expat libssh2 libarchive jemalloc zlib)
  pkg_check_modules(${pc} QUIET IMPORTED_TARGET ${pc})
  if(${pc}_FOUND)
    add_library(tessaly::${pc} ALIAS PkgConfig::${pc})
  endif()
endforeach()
find_library(PAM_LIBRARY pam)
find_library(ACL_LIBRARY acl)

# tessaly_sources(<out> <subfolders> <patterns>)
# The files matching <patterns> in the calling folder, or in each of <subfolders> when some are named.
function(tessaly_sources out dirs patterns)
  if(NOT dirs)
    set(dirs ".")
  endif()
  set(globs)
  foreach(dir IN LISTS dirs)
    foreach(pattern IN LISTS patterns)
      list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${pattern})
    endforeach()
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${globs})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tessaly_library(<name> [DIRS <subfolders>...] [DEPENDS <targets>...])
# Builds every .cpp/.c in the calling folder (or, with DIRS, in the named subfolders of it) into one
# static library named <name>.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPENDS" ${ARGN})
  tessaly_sources(sources "${ARG_DIRS}" "*.cpp;*.c")
  if(NOT sources)
    # A folder whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
endfunction()

# tessaly_program(<name> SOURCES <files>... DEPENDS <targets>...)
# Both programs allocate through jemalloc.
function(tessaly_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  if(TARGET tessaly::jemalloc AND NOT TESSALY_SANITIZE)
    target_link_libraries(${name} PRIVATE tessaly::jemalloc)
  endif()
endfunction()

# tessaly_tools([DEPENDS <targets>...])
# One executable per .cpp in the calling folder, named after the file: the small helper tools that the
# programs run as child processes. Built into <build>/tools (tests find them through testsupport::toolsDir())
# and installed into lib/tessaly.
set(TESSALY_TOOLS_DIR ${CMAKE_BINARY_DIR}/tools)
function(tessaly_tools)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fno-exceptions)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TESSALY_TOOLS_DIR})
    install(TARGETS ${name} RUNTIME DESTINATION lib/tessaly)
    set_property(GLOBAL APPEND PROPERTY TESSALY_TOOL_TARGETS ${name})
  endforeach()
endfunction()

# tessaly_test(<name> [WAITS] [DEPENDS <targets>...] [ONE_PROCESS <gtest filter>...])
# One GoogleTest executable from every .cpp in the calling tests folder. CTest runs each test in a process
# of its own, except those ONE_PROCESS names: the tests of each filter share one process (CTest test
# <name>.<the filter's first suite>, e.g. cloud_tests.Swift), so a server that is slow to start (the
# fixture keeps it for the process) starts once for all of them. Each filter's process is a CTest test
# of its own, so the servers of different filters still run side by side.
#
# Each test takes one slot of a CTest resource (RESOURCE_GROUPS): "waits" for the suites marked WAITS,
# whose tests spend most of their time waiting for real servers and daemon processes (about a quarter
# of their wall time on a processor), "cpu" for the others. `make test` gives "cpu" a slot per
# processor and "waits" as many again (the Makefile's ctest-resources), so the waiting tests run
# beside a full set of busy ones instead of taking their places. Without a resource file (ctest
# alone) the groups are ignored and -j alone counts.
function(tessaly_test name)
  cmake_parse_arguments(ARG "WAITS" "" "ONE_PROCESS;DIRS;DEPENDS" ${ARGN})
  if(ARG_WAITS)
    set(resource "waits:1")
  else()
    set(resource "cpu:1")
  endif()
  tessaly_sources(sources "${ARG_DIRS}" "*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} tessaly_test_support GTest::gtest_main GTest::gmock)
  # Each test runs in a process of its own, some two thousand starts in `make test`. As a
  # position-independent program a sanitized suite spent about a third of each start applying over a
  # million relative relocations; linked at a fixed address it has none to apply.
  target_link_options(${name} PRIVATE -no-pie)
  # No path as a definition here: the suites find the sources, tools and programs through
  # tests/support/BuildPaths.h, so a clone in another folder reuses the compiler cache's test objects.
  get_property(tools GLOBAL PROPERTY TESSALY_TOOL_TARGETS)
  if(tools)
    add_dependencies(${name} ${tools})
  endif()
  # The long tests carry the CTest label "slow" (`make test-fast` leaves them out): the suites whose
  # name holds "Crash" (crash matrices) or "Supervis" (supervised kills), or ends in "SlowTest". They
  # get twenty minutes: a crash matrix restores and compares at each of its points (a sample of them
  # here, every one under `make crash-matrices`: tests/support/Campaign.h), a minute or two alone and
  # several times that on a machine of two busy cores. A high COST starts them first in a parallel
  # run, so the longest do not start last and lengthen the whole run.
  set(slow "*Crash*.*:*Supervis*.*:*SlowTest.*")
  if(ARG_ONE_PROCESS)
    list(JOIN ARG_ONE_PROCESS ":" shared)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow}-${shared}"
                         PROPERTIES TIMEOUT 1200 LABELS slow COST 1000 RESOURCE_GROUPS ${resource})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow}:${shared}"
                         PROPERTIES TIMEOUT 300 RESOURCE_GROUPS ${resource})
    foreach(filter IN LISTS ARG_ONE_PROCESS)
      string(REGEX MATCH "^[A-Za-z0-9_]+" group "${filter}")
      add_test(NAME ${name}.${group} COMMAND ${name} --gtest_filter=${filter})
      # Such a process holds many tests' worth of work: a high cost starts it early in a parallel run.
      set_tests_properties(${name}.${group} PROPERTIES TIMEOUT 900 COST 500 RESOURCE_GROUPS ${resource})
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow}"
                         PROPERTIES TIMEOUT 1200 LABELS slow COST 1000 RESOURCE_GROUPS ${resource})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow}"
                         PROPERTIES TIMEOUT 300 RESOURCE_GROUPS ${resource})
  endif()
endfunction()
