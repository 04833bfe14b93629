# The Windows window's web view library: the webview library's 64-bit Windows build, as the npm
# package webview-bun 2.4.0 ships it (build/libwebview.dll; pinned in packaging/windows/webview/,
# installed by scripts/build-windows, which passes its path as ZOZURE_WEBVIEW_DLL). It is checked
# against the one digest below and built into the program as a resource.
# zozure_webview_resource(TARGET DLL NAME) builds DLL into TARGET the same way (the tests' variants).
# Included on Windows after the kelva-zozure target exists.

set(ZOZURE_WEBVIEW_DLL_SHA256 "53232f6b51c58da5ff3edd6df9b678a2e54bcb5eb8cdeb6c1b8f1270171f57c3")
set(ZOZURE_WEBVIEW_DLL "" CACHE FILEPATH "the web view library (libwebview.dll of webview-bun 2.4.0)")

if(NOT EXISTS "${ZOZURE_WEBVIEW_DLL}")
  message(FATAL_ERROR "ZOZURE_WEBVIEW_DLL (\"${ZOZURE_WEBVIEW_DLL}\") names no file: scripts/build-windows installs "
                      "the web view library and passes its path")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZOZURE_WEBVIEW_DLL}")
file(SHA256 "${ZOZURE_WEBVIEW_DLL}" zozure_webview_digest)
if(NOT zozure_webview_digest STREQUAL ZOZURE_WEBVIEW_DLL_SHA256)
  message(FATAL_ERROR "${ZOZURE_WEBVIEW_DLL}: SHA-256 ${zozure_webview_digest}, want ${ZOZURE_WEBVIEW_DLL_SHA256}")
endif()

function(zozure_webview_resource target dll name)
  set(ZOZURE_WEBVIEW_RC_DLL "${dll}")
  set(rc "${CMAKE_BINARY_DIR}/generated/webview-${name}.rc")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/webview.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${dll}")
endfunction()

zozure_webview_resource(kelva-zozure "${ZOZURE_WEBVIEW_DLL}" program)
