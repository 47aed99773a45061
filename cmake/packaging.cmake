# `cpack -G DEB` in the build directory makes velmo_<version>_<arch>.deb from what
# `cmake --install` puts in place, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The velmo developers")
set(CPACK_PACKAGE_CONTACT "The velmo developers <maintainers@velmo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live system monitor in a translucent window on the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "velmo shows one borderless, see-through window at the top right of the screen\n\
with the kernel version, uptime and hottest temperature, the three busiest\n\
processes, mean and per-core CPU load as bars and scrolling graphs, memory, the\n\
traffic of two network interfaces and how full two file systems are. It runs on\n\
X11 (with a compositing manager for its translucent background), natively on\n\
Wayland compositors that offer layer-shell, and on XWayland under the others.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# What `cmake --install` puts in place, and the lintian overrides that only the package holds.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};velmo;ALL;/"
    "${PROJECT_BINARY_DIR};velmo;lintian;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velmo.org/)
# dpkg-shlibdeps turns the libraries the binary links into Depends (libgtk-3-0 and the rest).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The style sheet names Noto Sans; without it the text falls back to another font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-core)

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)

add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND}
                          -DVELMO_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
                          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
                  COMMENT "Removing what cmake --install put in place"
                  VERBATIM)
