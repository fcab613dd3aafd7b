# Web-service client: reading terms, readers, calls over a local server, and the demo server.
tallivo_add_test(NAME tst_ca_terms SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ca_terms.cpp
                 LIBS tallivo_ca LABEL unit)
tallivo_add_test(NAME tst_ca_readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ca_readers.cpp
                 LIBS tallivo_ca LABEL unit)
target_compile_definitions(tst_ca_readers PRIVATE CA_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
tallivo_add_test(NAME tst_ca_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ca_client.cpp
                 LIBS tallivo_ca LABEL integration)
target_compile_definitions(tst_ca_client PRIVATE CA_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
tallivo_add_test(NAME tst_ca_demo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ca_demo.cpp
                 LIBS tallivo_ca LABEL integration)
