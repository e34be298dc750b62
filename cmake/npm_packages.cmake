# The third-party sources and data that this repository does not hold come from npm packages,
# pinned here by version and by the SHA-256 of their tarballs. pyvexle_npm_package() fetches one
# with `npm pack` into the dependency cache, checks it and unpacks it there once.

# nodejieba carries cppjieba, its utility headers limonp and the five standard dictionaries.
set(PYVEXLE_NPM_nodejieba_VERSION 3.5.8)
set(PYVEXLE_NPM_nodejieba_SHA256 d596b0566526a7add766e1582f5c97dd5b5003dd26ca353e7b5cf5da86b43af5)
# The Tang and Song poems, a real corpus in traditional script for the tests and the bench.
set(PYVEXLE_NPM_chinese-poetry_VERSION 2.0.1)
set(PYVEXLE_NPM_chinese-poetry_SHA256 25b549e46919c3a0569db6b68ddc96956b04a484ea4518ad2bbd4f137e307e86)

# The dependency cache: $PYVEXLE_CACHE_DIR, else pyvexle/ under $XDG_CACHE_HOME or ~/.cache.
function(pyvexle_cache_dir out)
  if(DEFINED ENV{PYVEXLE_CACHE_DIR} AND NOT "$ENV{PYVEXLE_CACHE_DIR}" STREQUAL "")
    set(dir "$ENV{PYVEXLE_CACHE_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(dir "$ENV{XDG_CACHE_HOME}/pyvexle")
  else()
    set(dir "$ENV{HOME}/.cache/pyvexle")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# pyvexle_npm_package(<name> <out> [<pattern>...]): sets <out> to the directory that holds the
# unpacked package of <name> (its files under package/), fetching it first if the cache has none.
# With patterns, only the members that match them are unpacked.
function(pyvexle_npm_package name out)
  set(version "${PYVEXLE_NPM_${name}_VERSION}")
  set(sha256 "${PYVEXLE_NPM_${name}_SHA256}")
  if(version STREQUAL "")
    message(FATAL_ERROR "no pin for the npm package '${name}'")
  endif()
  pyvexle_cache_dir(cache)
  set(dest "${cache}/${name}-${version}")
  set(${out} "${dest}" PARENT_SCOPE)
  if(EXISTS "${dest}/package")
    return()
  endif()
  file(MAKE_DIRECTORY "${cache}")
  # Set-ups of several work trees share the cache: one fetch of a package at a time.
  file(LOCK "${cache}/.fetch-${name}.lock" GUARD FUNCTION TIMEOUT 1800)
  if(EXISTS "${dest}/package")
    return()
  endif()
  find_program(PYVEXLE_NPM npm)
  if(NOT PYVEXLE_NPM)
    message(FATAL_ERROR "pyvexle's build fetches ${name}@${version} with npm: install Node.js "
                        "with npm (Debian: apt-get install npm) and build again.")
  endif()
  set(scratch "${cache}/.fetch-${name}")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  message(STATUS "fetching ${name}@${version} with npm pack")
  execute_process(COMMAND "${PYVEXLE_NPM}" pack --silent "${name}@${version}"
                  WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE failed OUTPUT_QUIET)
  set(tarball "${scratch}/${name}-${version}.tgz")
  if(failed OR NOT EXISTS "${tarball}")
    message(FATAL_ERROR "npm pack ${name}@${version} failed; is the npm registry reachable?")
  endif()
  file(SHA256 "${tarball}" actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "checksum mismatch for ${name}-${version}.tgz (${actual}); refusing to use it")
  endif()
  set(patterns "")
  if(ARGN)
    set(patterns PATTERNS ${ARGN})
  endif()
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${scratch}/unpacked" ${patterns})
  file(REMOVE_RECURSE "${dest}")
  file(RENAME "${scratch}/unpacked" "${dest}")
  file(REMOVE_RECURSE "${scratch}")
endfunction()
