# The QuickJS-ng engine (0.16.2), taken as the WASI module of the npm package
# quickjs-wasi and translated to C with wabt's wasm2c at build time. The
# generated C is large and slow to compile, so it lives in its own static
# library (quiba_qjs_w2c) that only rebuilds when the module changes.
#
# Defines: quiba_qjs_w2c (static library; include "qjs_w2c.h" and "wasm-rt.h").

set(QUIBA_QJS_NPM_PACKAGE "quickjs-wasi@3.6.1")
set(QUIBA_QJS_TARBALL_NAME "quickjs-wasi-3.6.1.tgz")
set(QUIBA_QJS_WASM_SHA256 "f92e6eed6ed42aed2f312ff3380257787c11cfe126f00c9449839c3305b8e232")

find_program(QUIBA_NPM npm REQUIRED)
find_program(QUIBA_WASM2C wasm2c REQUIRED)

# wabt ships the runtime sources next to wasm2c (Debian: /usr/share/wabt/wasm2c).
find_file(QUIBA_WASM_RT_IMPL wasm-rt-impl.c
          PATHS /usr/share/wabt/wasm2c /usr/src/wasm2c /usr/local/share/wabt/wasm2c
          NO_DEFAULT_PATH REQUIRED)
get_filename_component(QUIBA_WASM_RT_IMPL_DIR ${QUIBA_WASM_RT_IMPL} DIRECTORY)
find_path(QUIBA_WASM_RT_INCLUDE wasm-rt.h
          PATHS /usr/include /usr/local/include ${QUIBA_WASM_RT_IMPL_DIR} REQUIRED)

set(QUIBA_QJS_DIR ${CMAKE_BINARY_DIR}/quickjs)
set(QUIBA_QJS_WASM ${QUIBA_QJS_DIR}/quickjs.wasm)
set(QUIBA_QJS_C ${QUIBA_QJS_DIR}/qjs_w2c.c)
set(QUIBA_QJS_H ${QUIBA_QJS_DIR}/qjs_w2c.h)
file(MAKE_DIRECTORY ${QUIBA_QJS_DIR})

# Fetch (or reuse) the tarball, extract the module and check its digest. The
# script is written at configure time and run as a build step.
file(CONFIGURE OUTPUT ${QUIBA_QJS_DIR}/fetch.cmake @ONLY CONTENT "
set(tarball \"${QUIBA_QJS_DIR}/${QUIBA_QJS_TARBALL_NAME}\")
if(NOT EXISTS \"\${tarball}\")
  execute_process(COMMAND \"${QUIBA_NPM}\" pack \"${QUIBA_QJS_NPM_PACKAGE}\" --silent
                  WORKING_DIRECTORY \"${QUIBA_QJS_DIR}\" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS \"\${tarball}\")
    message(FATAL_ERROR \"npm pack ${QUIBA_QJS_NPM_PACKAGE} failed\")
  endif()
endif()
file(ARCHIVE_EXTRACT INPUT \"\${tarball}\" DESTINATION \"${QUIBA_QJS_DIR}/x\" PATTERNS package/quickjs.wasm)
file(SHA256 \"${QUIBA_QJS_DIR}/x/package/quickjs.wasm\" digest)
if(NOT digest STREQUAL \"${QUIBA_QJS_WASM_SHA256}\")
  file(REMOVE \"\${tarball}\")
  message(FATAL_ERROR \"quickjs.wasm has sha256 \${digest}, expected ${QUIBA_QJS_WASM_SHA256}\")
endif()
file(COPY_FILE \"${QUIBA_QJS_DIR}/x/package/quickjs.wasm\" \"${QUIBA_QJS_WASM}\" ONLY_IF_DIFFERENT)
")

add_custom_command(
  OUTPUT ${QUIBA_QJS_WASM}
  COMMAND ${CMAKE_COMMAND} -P ${QUIBA_QJS_DIR}/fetch.cmake
  COMMENT "Fetching ${QUIBA_QJS_NPM_PACKAGE} (quickjs.wasm)"
  VERBATIM)

add_custom_command(
  OUTPUT ${QUIBA_QJS_C} ${QUIBA_QJS_H}
  COMMAND ${QUIBA_WASM2C} ${QUIBA_QJS_WASM} -n quickjs -o ${QUIBA_QJS_C}
  DEPENDS ${QUIBA_QJS_WASM}
  COMMENT "wasm2c quickjs.wasm"
  VERBATIM)

add_library(quiba_qjs_w2c STATIC ${QUIBA_QJS_C} ${QUIBA_WASM_RT_IMPL})
target_include_directories(quiba_qjs_w2c SYSTEM PUBLIC ${QUIBA_QJS_DIR} ${QUIBA_WASM_RT_INCLUDE}
                           ${QUIBA_WASM_RT_IMPL_DIR})
# Generated code: keep its warnings out of the build log.
# A trap inside a nested call continues as a C++ exception through the
# engine's frames (see src/engine/qjs.cpp), so the C needs unwind tables.
set(QUIBA_QJS_C_OPTIONS -w -fexceptions)
# The sanitizers have nothing to find in the translated engine: its memory is
# one mapping bounded by guard pages, and the translation is defined C. It is
# never instrumented (quiba_library instruments the project's own code), so it
# compiles and runs at its normal speed.
set_source_files_properties(${QUIBA_QJS_C} PROPERTIES COMPILE_OPTIONS "${QUIBA_QJS_C_OPTIONS}")
# wasm-rt aborts the process when it cannot reserve an instance's memory; the
# engine layer (src/engine/qjs.cpp) defines the function it calls instead,
# which fails just that instance.
set_source_files_properties(${QUIBA_WASM_RT_IMPL} PROPERTIES COMPILE_OPTIONS
                            "${QUIBA_QJS_C_OPTIONS};-Dabort=quiba_wasm_rt_abort")
target_link_libraries(quiba_qjs_w2c PUBLIC m)
