tallivo_add_test(NAME tst_singleinstance SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_singleinstance.cpp
                 LIBS tallivo_app LABEL integration)
