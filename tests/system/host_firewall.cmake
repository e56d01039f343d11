# This machine's own firewall is read before the native tests and compared
# after them (ctest fixture host_firewall, which every native test requires).
set(HOST_FW_SNAPSHOT ${CMAKE_BINARY_DIR}/host-firewall-before.txt)
add_test(NAME host_firewall_before
  COMMAND ${CMAKE_SOURCE_DIR}/tests/system/host_firewall.sh save ${HOST_FW_SNAPSHOT})
add_test(NAME host_firewall_after
  COMMAND ${CMAKE_SOURCE_DIR}/tests/system/host_firewall.sh compare ${HOST_FW_SNAPSHOT})
set_tests_properties(host_firewall_before PROPERTIES FIXTURES_SETUP host_firewall TIMEOUT 60)
set_tests_properties(host_firewall_after PROPERTIES FIXTURES_CLEANUP host_firewall TIMEOUT 60)
