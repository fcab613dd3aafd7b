# The bundled demo server, exercised over real sockets.
tallivo_add_test(NAME tst_demoserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demoserver.cpp LABEL integration)
target_compile_definitions(tst_demoserver PRIVATE DEMO_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
