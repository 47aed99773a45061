# 64-bit ARM, whose programs run under qemu-user: cmake/toolchains/debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMO_TRIPLET aarch64-linux-gnu)
set(VELMO_MULTIARCH aarch64-linux-gnu)
set(VELMO_LOADER /lib/ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
find_program(VELMO_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMO_QEMU})
