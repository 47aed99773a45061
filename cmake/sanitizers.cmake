# Instrumented builds. VELMO_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer over the
# program and every test, for scripts/harden sanitize. VELMO_BUILD_FUZZERS (clang only): the same
# checks plus libFuzzer's coverage over everything the fuzz targets link. Both options are declared
# in the top-level CMakeLists.txt.

# float-cast-overflow is no part of GCC's "undefined": a hostile figure cast to an integer is.
set(VELMO_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)

if(VELMO_SANITIZE)
  add_compile_options(${VELMO_SANITIZER_FLAGS})
  add_link_options(${VELMO_SANITIZER_FLAGS})
endif()

if(VELMO_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMO_BUILD_FUZZERS needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage for libFuzzer everywhere; only the fuzz targets link its main.
  add_compile_options(-fsanitize=fuzzer-no-link ${VELMO_SANITIZER_FLAGS})
  add_link_options(${VELMO_SANITIZER_FLAGS})
endif()
