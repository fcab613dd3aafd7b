# The whole application against the demo server on 127.0.0.1:80 through the default transport.
tallivo_add_test(NAME tst_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.cpp LIBS tallivo_app LABEL e2e TIMEOUT 600)
