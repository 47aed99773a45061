# Shared part of the cross toolchains: Debian's cross compiler for VELMO_TRIPLET, headers and
# libraries (in the multiarch directory VELMO_MULTIARCH) from a sysroot of the target's Debian
# packages (scripts/cross makes one), and programs that start on the build machine with the
# sysroot's loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMO_TRIPLET}-g++)

# The toolchain file is read again for every check CMake compiles, with only the environment
# and the variables listed here handed on.
if(NOT VELMO_SYSROOT AND DEFINED ENV{VELMO_SYSROOT})
  set(VELMO_SYSROOT $ENV{VELMO_SYSROOT})
endif()
if(NOT VELMO_SYSROOT)
  message(FATAL_ERROR "set VELMO_SYSROOT to the target's sysroot (scripts/cross makes one)")
endif()
set(VELMO_SYSROOT ${VELMO_SYSROOT} CACHE PATH "The target's sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMO_SYSROOT)

set(CMAKE_SYSROOT ${VELMO_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VELMO_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${VELMO_SYSROOT}/usr/lib/${VELMO_MULTIARCH}/pkgconfig:${VELMO_SYSROOT}/usr/share/pkgconfig")

# The sysroot's own loader, and its libraries ahead of the build machine's (an RPATH, which
# holds for the libraries' own dependencies too), so the tests start without installing a thing.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${VELMO_SYSROOT}${VELMO_LOADER} -Wl,--disable-new-dtags \
-Wl,-rpath,${VELMO_SYSROOT}/lib/${VELMO_MULTIARCH}:${VELMO_SYSROOT}/usr/lib/${VELMO_MULTIARCH}")
