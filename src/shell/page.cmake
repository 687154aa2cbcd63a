# Builds the page and embeds it. With KEELPOST_PAGE_DIST set in the environment of the build,
# that already built folder is embedded instead and the page is not built: for working on the
# shell while the page's sources are being changed by someone else.
# Run as: cmake -DFRONTEND=<folder> -DOUT=<file.cpp> -DROOT=<source root> -P page.cmake

if(DEFINED ENV{KEELPOST_PAGE_DIST} AND NOT "$ENV{KEELPOST_PAGE_DIST}" STREQUAL "")
  set(DIR "$ENV{KEELPOST_PAGE_DIST}")
else()
  include(${ROOT}/cmake/BuildPage.cmake)
  set(DIR "${FRONTEND}/dist")
endif()
include(${ROOT}/cmake/EmbedAssets.cmake)
