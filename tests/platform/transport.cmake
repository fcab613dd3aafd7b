# HTTP transport and cookie jar: real sockets to local servers.
tallivo_add_test(NAME tst_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transport.cpp
  LIBS tallivo_platform LABEL integration)
tallivo_add_test(NAME tst_cookiejar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cookiejar.cpp
  LIBS tallivo_platform LABEL unit)
