# `make deb`: a Debian package of the installed files. Library dependencies come from
# dpkg-shlibdeps (the WebKitGTK, GTK, libsecret, curl… runtimes the programs link); the
# programs it runs are named by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keelpost)
set(CPACK_PACKAGE_VENDOR Keelpost)
set(CPACK_PACKAGE_CONTACT "Keelpost developers <dev@keelpost.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Deploy your projects to your own servers")
set(CPACK_PACKAGE_DESCRIPTION
    "Keelpost recognises the stack of each project in your folders, writes its Dockerfile and manifest, and deploys it to containers on servers you own through your server-management panel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
