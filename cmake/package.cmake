# The Debian package (./dev package, or `cpack -G DEB` in a build directory):
# build/package/shepherdfolio_<version>_<arch>.deb holding everything
# cmake/install.cmake installs, under /usr. Its dependencies come from the
# binaries (dpkg-shlibdeps); the icon cache, the desktop menu and the manual
# index are refreshed by the triggers of the packages that own them, so the
# package has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shepherdfolio)
set(CPACK_PACKAGE_VERSION ${SF_VERSION})
set(CPACK_PACKAGE_VENDOR "ShepherdFolio")
set(CPACK_PACKAGE_CONTACT "ShepherdFolio developers <developers@shepherdfolio.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "church giving records, kept offline")
# Lines as dpkg shows them; an empty line separates paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "ShepherdFolio Desktop keeps a church's giving records - households and"
  "members, funds, pledges and contributions, with an audit trail of every"
  "change to a gift - in one SQLite file on the treasurer's own computer, and"
  "sends nothing over a network. It makes member statements, the financial"
  "summary per fund and pledge balances, checksummed backups (sealed with a"
  "password if wished), and imports the export of the church's online edition."
  ""
  "The package holds the desktop program (shepherdfolio-desktop) and the"
  "command-line program shepherdfolio for backups, restores, reports and"
  "scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION office)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://shepherdfolio.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
