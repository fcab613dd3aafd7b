tallivo_add_test(NAME tst_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app.cpp
                 LIBS tallivo_app LABEL e2e TIMEOUT 300)
target_compile_definitions(tst_app PRIVATE TALLIVO_EXECUTABLE="$<TARGET_FILE:tallivo>")
add_dependencies(tst_app tallivo)
