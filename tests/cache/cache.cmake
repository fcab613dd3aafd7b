# Cache records and data.json, list options, synchronisation, detail loading and prefetch.
tallivo_add_test(NAME tst_cacherecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cacherecords.cpp LIBS tallivo_cache LABEL unit)
tallivo_add_test(NAME tst_listoptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_listoptions.cpp LIBS tallivo_cache LABEL unit)
tallivo_add_test(NAME tst_dashboardsummary SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dashboardsummary.cpp LIBS tallivo_cache LABEL integration)
tallivo_add_test(NAME tst_cachefile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cachefile.cpp LIBS tallivo_cache LABEL integration)
tallivo_add_test(NAME tst_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sync.cpp LIBS tallivo_cache LABEL integration)
tallivo_add_test(NAME tst_detail SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_detail.cpp LIBS tallivo_cache LABEL integration)
