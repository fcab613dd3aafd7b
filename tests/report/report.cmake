# The campaign report: its model, and the PDF and CSV read back as text.
tallivo_add_test(NAME tst_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report.cpp LIBS tallivo_report LABEL unit)
