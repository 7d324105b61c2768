# Test hooks (failure injection, a replaced random source, crash points in
# the key-database commit) live in the static copies of the libraries that
# the tests, benchmarks and fuzz targets link, never in the shared libraries
# that ship. A source holds hooks when it mentions ZEP_TEST_HOOKS: it is
# compiled twice, once plain for the shared library and once with
# ZEP_TEST_HOOKS=1 for the static copy; every other source is compiled once
# and serves both. In headers ZEP_TEST_HOOKS may guard declarations only,
# so that the objects compiled once agree with both copies.
#
#   zepkm_split_hook_sources(<hooks-var> <plain-var> <source>...)

function(zepkm_split_hook_sources hooks_var plain_var)
  set(hooks "")
  set(plain "")
  foreach(src IN LISTS ARGN)
    file(STRINGS ${src} hit REGEX "ZEP_TEST_HOOKS" LIMIT_COUNT 1)
    if(hit)
      list(APPEND hooks ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  # A hook added to a source moves it to the other list.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
  set(${hooks_var} ${hooks} PARENT_SCOPE)
  set(${plain_var} ${plain} PARENT_SCOPE)
endfunction()
