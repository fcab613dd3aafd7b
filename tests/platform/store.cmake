tallivo_add_test(NAME tst_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_store.cpp
                 LIBS tallivo_platform LABEL unit)
tallivo_add_test(NAME tst_storejson SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_storejson.cpp
                 LIBS tallivo_platform LABEL unit)
# kill -9 during data.json saves (three runs here; crashwrite.sh CRASHWRITER 100 for the figure).
add_executable(crashwriter ${CMAKE_CURRENT_LIST_DIR}/crashwriter.cpp)
target_link_libraries(crashwriter PRIVATE tallivo_platform)
add_test(NAME tst_crashwrite COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crashwrite.sh $<TARGET_FILE:crashwriter> 3)
set_tests_properties(tst_crashwrite PROPERTIES LABELS integration TIMEOUT 300)
add_test(NAME tst_crashwrite_journal COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crashwrite.sh $<TARGET_FILE:crashwriter> 5 journal)
set_tests_properties(tst_crashwrite_journal PROPERTIES LABELS integration TIMEOUT 300)
