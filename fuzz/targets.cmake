# The fuzz targets, one per parser of kernel text: <name>_fuzz.cpp, seeds in corpus/<name>/,
# inputs that once failed in regressions/<name>/.
set(VELMO_FUZZ_TARGETS proc_stat process_stat meminfo mounts counters sensors uptime)
set(VELMO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
