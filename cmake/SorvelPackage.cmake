# The Debian package: `cpack` in the build tree makes sorvel_<version>_<arch>.deb of
# the installed layout (cmake/SorvelInstall.cmake) under /usr: the program, the module,
# the class-library layer, the headers, the pkg-config file and the CMake package, in
# one package.
#
# Its dependencies are computed by dpkg-shlibdeps (from dpkg-dev) from what the
# program, the module and the layer link. The layer's own library is in the package,
# so the package also declares it in a shlibs file; the module and the program find it
# through their run paths ($ORIGIN/..), which is also where dpkg-shlibdeps looks.
set(SORVEL_PACKAGE_MAINTAINER "Sorvel maintainers <maintainers@sorvel.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sorvel")
set(CPACK_PACKAGE_CONTACT "${SORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A package carries no debug information, as Debian packages go.
set(CPACK_STRIP_FILES ON)
# Every component, runtime and development, goes into the one package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary line in front and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
A store is an in-memory collection of named, versioned binary streams with
typed little-endian reads and writes, saved to and loaded from a byte-exact
archive format, and copied or merged between stores under a version rule.

The package holds the program sorvel, which works with store files from the
shell; the loadable module lib/sorvel/sorvel.so that makes the stores; the
class-library layer libsorvelcl that the module and every host link; the host
library libsorvelhost, through which every host opens, locks and saves store
files as the program does; and what hosts build against: the C++ and C
headers, a pkg-config file and a CMake package.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The source package is the tree without builds and version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

include(CPack)
