# Script mode for the shell scripts: cmake -DNAME=<name> [-DPATTERNS=<a;b>] -P fetch_npm_package.cmake
# fetches the pinned npm package <name> into the cache if it is not there and prints its directory.
include("${CMAKE_CURRENT_LIST_DIR}/npm_packages.cmake")
pyvexle_npm_package("${NAME}" dir ${PATTERNS})
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${dir}")
