# Progress statistics.
tallivo_add_test(NAME tst_stats SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stats.cpp LIBS tallivo_cache LABEL unit)
