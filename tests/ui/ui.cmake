tallivo_add_test(NAME tst_uimodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uimodel.cpp LIBS tallivo_ui LABEL unit)
tallivo_add_test(NAME tst_datefield SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_datefield.cpp LIBS tallivo_ui LABEL ui)
