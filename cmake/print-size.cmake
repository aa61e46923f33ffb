# Prints the size of a built file; every module build shows it. With LIMIT,
# a larger file fails the build.
file(SIZE "${FILE}" size)
math(EXPR kib "${size} / 1024")
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}: ${size} bytes (${kib} KiB)")
if(LIMIT AND size GREATER LIMIT)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${name} is ${size} bytes, more than its limit of ${LIMIT}")
endif()
