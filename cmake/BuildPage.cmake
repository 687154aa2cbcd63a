# Builds the page with npm: installs its packages first when node_modules is missing.
# Run as: cmake -DFRONTEND=<folder> -P BuildPage.cmake

find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "the page needs npm to build (run scripts/bootstrap)")
endif()
if(NOT EXISTS "${FRONTEND}/node_modules")
  if(EXISTS "${FRONTEND}/package-lock.json")
    set(_install ci)
  else()
    set(_install install)
  endif()
  execute_process(COMMAND "${NPM}" ${_install} --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ${_install} failed in ${FRONTEND}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${FRONTEND}")
endif()
