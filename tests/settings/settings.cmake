tallivo_add_test(NAME tst_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp
                 LIBS tallivo_settings LABEL integration)
