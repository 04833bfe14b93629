# The deployment values of this build: the service's origins and fixed texts. Nothing else in the
# code spells them; the built-in catalogue (src/zozure/catalogue/network-checks.json) carries the rest.
set(ZOZURE_SERVICE_DOMAIN "kelva.example")
set(ZOZURE_CLOUD_ORIGIN "https://cloud.kelva.example")
set(ZOZURE_SUPPORT_ORIGIN "https://support.kelva.example")
set(ZOZURE_SOCKET_TOKEN "kz-netcheck-1")
set(ZOZURE_VERSION_NUMBER "1.0.0")

execute_process(COMMAND git rev-parse --short=7 HEAD
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE ZOZURE_REVISION
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rev_rc)
if(NOT rev_rc EQUAL 0 OR ZOZURE_REVISION STREQUAL "")
  set(ZOZURE_REVISION "unknown")
endif()
set(ZOZURE_VERSION "${ZOZURE_VERSION_NUMBER}+${ZOZURE_REVISION}")
configure_file("${CMAKE_SOURCE_DIR}/src/zozure/base/deployment.h.in" "${CMAKE_BINARY_DIR}/generated/zozure/base/deployment.h" @ONLY)
