tallivo_add_test(NAME tst_linkopener SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_linkopener.cpp
                 LIBS tallivo_platform LABEL unit)
