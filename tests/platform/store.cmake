tallivo_add_test(NAME tst_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_store.cpp
                 LIBS tallivo_platform LABEL unit)
tallivo_add_test(NAME tst_storejson SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_storejson.cpp
                 LIBS tallivo_platform LABEL unit)
