# Values the programs read from their bundle settings, fixed at build time.
set(PELMORA_DISPLAY_NAME "Pelmora" CACHE STRING "CFBundleDisplayName")
set(PELMORA_BUNDLE_NAME "Pelmora" CACHE STRING "CFBundleName")
set(PELMORA_SHORT_VERSION "${PROJECT_VERSION}" CACHE STRING "CFBundleShortVersionString")
set(PELMORA_BUILD_VERSION "1" CACHE STRING "CFBundleVersion")
set(PELMORA_COPYRIGHT "Copyright © 2026 Corvel Quillmarsh. All rights reserved." CACHE STRING "NSHumanReadableCopyright")
set(PELMORA_BUNDLE_ID "com.corvelquillmarsh.Pelmora" CACHE STRING "Bundle identifier")
set(PELMORA_UI_ELEMENT ON CACHE BOOL "LSUIElement: the application has no dock presence")
set(PELMORA_API_BASE "https://shop.corvelquillmarsh.com/api/app/v1" CACHE STRING "The shop's web-service base URL")
set(PELMORA_FEED_URL "https://updates.corvelquillmarsh.com/pelmora/appcast.xml" CACHE STRING "The update feed URL")
set(PELMORA_PRODUCT_PAGE "https://corvelquillmarsh.com/pelmora" CACHE STRING "The product page; the shop's library page is this followed by /library")
set(PELMORA_CONTACT_ADDRESS "support@corvelquillmarsh.com" CACHE STRING "The support e-mail address")
set(PELMORA_CREDIT_LINE "Pelmora by Corvel Quillmarsh" CACHE STRING "The About pane's credit line")
set(PELMORA_HELPER_APP_ID "${PELMORA_BUNDLE_ID}" CACHE STRING "PelmoraAppID: the application's identifier, as the helper knows it")

if(NOT PELMORA_API_BASE MATCHES "^https://[^/]+/api/app/v1$")
    message(FATAL_ERROR "PELMORA_API_BASE must be an https URL whose path is /api/app/v1")
endif()

if(NOT PELMORA_PRODUCT_PAGE MATCHES "^https://[^/]+(/[^?#]*)?$")
    message(FATAL_ERROR "PELMORA_PRODUCT_PAGE must be an https URL without a query")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettingsValues.h @ONLY)
