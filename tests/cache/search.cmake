# Finding fiches: search keys, natural order, list filters, the search index.
tallivo_add_test(NAME tst_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_search.cpp LIBS tallivo_cache LABEL unit)
