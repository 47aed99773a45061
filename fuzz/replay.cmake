# Every fuzz target built with a plain main that feeds it the seed corpus and the kept failing
# inputs, one ctest test per target: the inputs stay fixed in every build, the sanitized one too.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(name IN LISTS VELMO_FUZZ_TARGETS)
  add_executable(${name}_replay ${VELMO_FUZZ_DIR}/${name}_fuzz.cpp ${VELMO_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE velmo_system_stats)
  add_test(NAME fuzz_replay.${name}
           COMMAND ${name}_replay ${VELMO_FUZZ_DIR}/corpus/${name} ${VELMO_FUZZ_DIR}/regressions/${name})
endforeach()
