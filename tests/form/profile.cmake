# The CollectiveAccess installation profile: valid against the server's schema, and in step with
# the form schema.
tallivo_add_test(NAME tst_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_profile.cpp LIBS tallivo_form LABEL unit)
target_compile_definitions(tst_profile PRIVATE
  TALLIVO_PROFILE_PATH="${PROJECT_SOURCE_DIR}/packaging/collectiveaccess/tallivo-recolement.xml")

# xmllint comes with libxml2-utils (scripts/install-deps); without it the test fails rather than vanish.
find_program(XMLLINT xmllint)
if(NOT XMLLINT)
  set(XMLLINT xmllint)
endif()
add_test(NAME tst_profile_xsd
  COMMAND ${XMLLINT} --noout --schema ${TALLIVO_PEER_DIR}/profile.xsd
          ${PROJECT_SOURCE_DIR}/packaging/collectiveaccess/tallivo-recolement.xml)
set_tests_properties(tst_profile_xsd PROPERTIES LABELS unit TIMEOUT 60)
