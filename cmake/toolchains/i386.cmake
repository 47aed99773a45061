# 32-bit x86, whose programs the build machine runs itself: cmake/toolchains/debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELMO_TRIPLET i686-linux-gnu)
# Debian's i386 libraries live under the i386 tuple, not the compiler's i686.
set(VELMO_MULTIARCH i386-linux-gnu)
set(VELMO_LOADER /lib/ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
