# The header-only libraries (nlohmann-json, CLI11) are Debian's host
# packages; only their own directories go on the cross compiler's include
# path, never the host's /usr/include.
set(orvik_third_party_dir ${CMAKE_BINARY_DIR}/third-party)
file(MAKE_DIRECTORY ${orvik_third_party_dir})
foreach(pair "nlohmann;nlohmann-json3-dev" "CLI;libcli11-dev")
  list(GET pair 0 dir)
  list(GET pair 1 package)
  if(NOT IS_DIRECTORY /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (${package}): run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${orvik_third_party_dir}/${dir} SYMBOLIC)
endforeach()
add_library(orvik_third_party INTERFACE)
target_include_directories(orvik_third_party SYSTEM INTERFACE ${orvik_third_party_dir})
