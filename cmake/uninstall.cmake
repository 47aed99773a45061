# `cmake --build BUILD --target uninstall`: removes every file the last `cmake --install` of
# BUILD put in place (its install_manifest.txt), under $DESTDIR when that is set. Folders stay,
# as other programs may share them.
if(NOT EXISTS "${VELMO_MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: no ${VELMO_MANIFEST} (cmake --install makes it)")
endif()
file(STRINGS "${VELMO_MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
