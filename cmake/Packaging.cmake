# The Debian package: CPack's DEB generator over what `cmake --install` puts under the
# prefix, for a build configured with the prefix /usr (tools/make-package.sh).
# dpkg-shlibdeps finds the packages of the libraries the programs link; what the
# programs load at run time (QML modules, the platform plugin, image formats) and the
# tools the desktop entry calls are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VERSION ${PELMORA_SHORT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvel Quillmarsh")
set(CPACK_PACKAGE_CONTACT ${PELMORA_CONTACT_ADDRESS})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PELMORA_PRODUCT_PAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop pictures from your packs")
set(CPACK_PACKAGE_DESCRIPTION "Pelmora sets desktop pictures from the wallpaper packs bought on its maker's shop, on each display, and keeps them on every virtual desktop. It lives in the system tray and can shuffle the pictures on a schedule.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PELMORA_BUILD_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtmultimedia, \
libqt6svg6, ca-certificates, libglib2.0-bin, xdg-utils")
# A Debian package installs under /usr, whatever prefix the build was configured with.
# The install step writes paths under the prefix into what it installs (the D-Bus
# service names the program), so it runs with that prefix below DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
