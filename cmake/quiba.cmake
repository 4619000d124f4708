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
    # Files of one library share a translation unit in batches (the shared
    # headers are parsed once per batch), so a helper name at namespace scope
    # (anonymous namespace or static) must be unique within the library where
    # code of another file in the same namespace could see it, and no file may
    # leave a macro defined behind it. The fuzz targets compile some library
    # files into themselves and take the rest from the libraries object by
    # object, so a fuzz build keeps one object per file.
    if(QUIBA_LIB_UNITY_BATCH GREATER 0 AND NOT QUIBA_FUZZ)
      set_target_properties(quiba_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUIBA_LIB_UNITY_BATCH})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(quiba_${name} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    if(QUIBA_SANITIZE)
      # GCC's instrumentation makes some of its flow warnings misfire; the
      # normal build checks the warnings of this code.
      target_compile_options(quiba_${name} PRIVATE ${QUIBA_SANITIZE_FLAGS} -Wno-error)
    endif()
  else()
    add_library(quiba_${name} INTERFACE)
    target_include_directories(quiba_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quiba_${name} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# quiba_test_program(TARGET SOURCES SHARDS DEPS): one GoogleTest executable
# whose tests CTest finds when it runs them; SHARDS is the number of processes
# its tests share in the sanitizer build.
function(quiba_test_program target srcs shards)
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QUIBA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QUIBA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Files of one program share a translation unit in batches, so a helper
  # name at namespace scope (anonymous namespace or static) must be unique
  # within the program, and no file may leave a macro defined behind it. The
  # batches are the same in every build, so the sanitizer build still takes
  # these objects from the compiler cache.
  if(QUIBA_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUIBA_TEST_UNITY_BATCH})
    # GCC takes the included test files for headers and warns that a test
    # class derives from a fixture in an anonymous namespace, which is how
    # every test file is written.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # The limit only catches hangs: it leaves room for a busy 2-core machine,
  # and sanitized code runs several times slower.
  set(timeout 1500)
  if(QUIBA_SANITIZE)
    set(timeout 3000)
  endif()
  # No test may leave the machine: under QUIBA_NET_LOOPBACK_ONLY a request to
  # any host but loopback ends the process that makes it (the programs the
  # tests start inherit it).
  if(QUIBA_SANITIZE)
    # Under the sanitizers a program runs in a few processes, each taking its
    # share of the tests (GoogleTest's sharding): starting an instrumented
    # program and checking it for leaks at exit costs as much CPU time as
    # many of its tests. The normal build runs every test in a process of its
    # own. Programs with more shards have more work and start first.
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${target}/${i} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${target}/${i} PROPERTIES TIMEOUT ${timeout} COST ${shards} ENVIRONMENT
        "QUIBA_NET_LOOPBACK_ONLY=1;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "QUIBA_NET_LOOPBACK_ONLY=1")
  endif()
endfunction()

# quiba_tests(NAME DEPS ... [SANITIZE_SHARDS n]): the GoogleTest executable
# test_NAME from every .cpp below tests/NAME but the end-to-end files
# e2e_*.cpp, which start the programs and form test_NAME_e2e (only with
# QUIBA_E2E_TESTS). Under the sanitizers test_NAME's tests run in n processes
# (default 2).
#
# The unit tests are compiled alike in every build: under QUIBA_SANITIZE only
# the libraries they test are instrumented (the executables link the
# sanitizer runtime), so a sanitizer build after a normal one takes their
# objects from the compiler cache.
function(quiba_tests name)
  cmake_parse_arguments(Q "" "SANITIZE_SHARDS" "DEPS" ${ARGN})
  if(NOT Q_SANITIZE_SHARDS)
    set(Q_SANITIZE_SHARDS 2)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  set(e2e_srcs ${srcs})
  list(FILTER e2e_srcs INCLUDE REGEX "/e2e_[^/]*\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/e2e_[^/]*\\.cpp$")
  if(srcs)
    quiba_test_program(test_${name} "${srcs}" ${Q_SANITIZE_SHARDS} ${Q_DEPS})
  endif()
  if(e2e_srcs AND QUIBA_E2E_TESTS)
    quiba_test_program(test_${name}_e2e "${e2e_srcs}" 1 ${Q_DEPS})
  endif()
endfunction()

# quiba_fuzzer(NAME SOURCES ... [CODE ...] [LIBS ...] [CORPUS folder ...] [ARGS ...])
# A fuzz target fuzz_NAME built from the harness SOURCES (LLVMFuzzerTestOneInput
# and what belongs to it). Its test fuzz_NAME_corpus gives it every seed in the
# CORPUS folders once.
#
# With QUIBA_FUZZ (clang) it is a libFuzzer program: the code under test (CODE)
# is compiled into the target itself, so that it carries the coverage
# instrumentation; LIBS (uninstrumented) fill in the rest, and ARGS are passed
# to the corpus run before the folders.
#
# Otherwise, in the sanitizer build, it is a plain program: the harness with a
# main of its own (tests/fuzz_driver) that feeds the corpus files one by one,
# and LIBS, the sanitized libraries, for the code under test. It is part of
# quiba_tests, so that the harnesses compile wherever the tests do.
function(quiba_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;CODE;LIBS;CORPUS;ARGS" ${ARGN})
  if(QUIBA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "QUIBA_FUZZ needs clang (libFuzzer)")
    endif()
    set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    add_executable(fuzz_${name} ${F_SOURCES} ${F_CODE})
    target_compile_options(fuzz_${name} PRIVATE ${flags})
    target_link_options(fuzz_${name} PRIVATE ${flags})
    set(run -runs=0 ${F_ARGS})
  else()
    add_executable(fuzz_${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz_driver/corpus_main.cc)
    set(run)
    set_property(GLOBAL APPEND PROPERTY QUIBA_FUZZ_DRIVERS fuzz_${name})
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  if(F_CORPUS)
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name} ${run} ${F_CORPUS})
    set_tests_properties(fuzz_${name}_corpus PROPERTIES TIMEOUT 600 ENVIRONMENT QUIBA_NET_LOOPBACK_ONLY=1)
  endif()
endfunction()
