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

# tessaly_library(<name> [DEPENDS <targets>...])
# Builds every .cpp/.c in the calling folder into one static library named <name>.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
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

# tessaly_test(<name> [DEPENDS <targets>...])
# One GoogleTest executable from every .cpp in the calling tests folder.
function(tessaly_test name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} tessaly_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
