tallivo_add_test(NAME tst_uimodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uimodel.cpp LIBS tallivo_ui LABEL unit)
tallivo_add_test(NAME tst_datefield SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_datefield.cpp LIBS tallivo_ui LABEL ui)

# Renders every screen offscreen into PNG files (scripts/screenshots); not a test.
add_executable(tallivo-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp)
target_link_libraries(tallivo-screenshots PRIVATE tallivo_testsupport tallivo_ui)
tallivo_add_test(NAME tst_screens SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_screens.cpp LIBS tallivo_ui LABEL ui TIMEOUT 600)
# The search from the app bar, barcode scans and the campaign list's filters, on real widgets.
tallivo_add_test(NAME tst_findfiche SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_findfiche.cpp LIBS tallivo_ui LABEL ui)
# The storeroom walk: "Présent, RAS" on a fiche and over a selection of the campaign list.
tallivo_add_test(NAME tst_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_walk.cpp LIBS tallivo_ui LABEL ui TIMEOUT 300)
# The fiche as evidence: wheel, accessibility, dates, drafts, a colleague's changes, history rows.
tallivo_add_test(NAME tst_ficheevidence SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ficheevidence.cpp LIBS tallivo_ui LABEL ui TIMEOUT 600)
# Full-size photos loaded within the media limits, against a local server.
tallivo_add_test(NAME tst_imagebox SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_imagebox.cpp LIBS tallivo_ui LABEL ui)
# The ten-year picture: filters, table, 360 px, exports.
tallivo_add_test(NAME tst_decennialview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decennial.cpp LIBS tallivo_ui LABEL ui)
