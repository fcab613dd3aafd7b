# The ten-year picture's figures.
tallivo_add_test(NAME tst_decennial SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decennial.cpp LIBS tallivo_cache LABEL unit)
