# Form schema, form model, done status, and saving against the demo server.
tallivo_add_test(NAME tst_formschema SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_formschema.cpp LIBS tallivo_form LABEL unit)
tallivo_add_test(NAME tst_formmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_formmodel.cpp LIBS tallivo_form LABEL unit)
tallivo_add_test(NAME tst_donestatus SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_donestatus.cpp LIBS tallivo_form LABEL unit)
tallivo_add_test(NAME tst_formsave SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_formsave.cpp LIBS tallivo_form LABEL integration)
tallivo_add_test(NAME tst_server2x SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_server2x.cpp LIBS tallivo_form LABEL integration)
# Against a real server only when TALLIVO_CA_URL names one; skipped otherwise.
tallivo_add_test(NAME tst_realserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_realserver.cpp LIBS tallivo_form LABEL integration)
tallivo_add_test(NAME tst_presentras SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_presentras.cpp LIBS tallivo_form LABEL integration)
