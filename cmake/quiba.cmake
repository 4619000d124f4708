# quiba_library(NAME [DEPS ...] [EXCLUDE_DIRS ...])
# One library per source folder: every .c/.cpp below the folder (minus the
# excluded sub-folders) goes into quiba_NAME. Headers are included as
# "NAME/..." relative to src/.
function(quiba_library name)
  cmake_parse_arguments(Q "" "" "DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS Q_EXCLUDE_DIRS)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(quiba_${name} STATIC ${srcs})
    target_include_directories(quiba_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quiba_${name} PUBLIC ${Q_DEPS})
  else()
    add_library(quiba_${name} INTERFACE)
    target_include_directories(quiba_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quiba_${name} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# quiba_tests(NAME DEPS ...): one GoogleTest executable test_NAME from every
# .cpp below tests/NAME (the end-to-end files e2e_*.cpp only with
# QUIBA_E2E_TESTS).
function(quiba_tests name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT QUIBA_E2E_TESTS)
    list(FILTER srcs EXCLUDE REGEX "/e2e_[^/]*\\.cpp$")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    QUIBA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QUIBA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Sanitized code runs several times slower; the limit only catches hangs.
  set(timeout 300)
  if(QUIBA_SANITIZE)
    set(timeout 1200)
  endif()
  # No test may leave the machine: under QUIBA_NET_LOOPBACK_ONLY a request to
  # any host but loopback ends the process that makes it (the programs the
  # tests start inherit it).
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "QUIBA_NET_LOOPBACK_ONLY=1")
endfunction()
