# The local state service's command line: --help prints the usage and exits,
# a wrong command line is refused with exit status 2, and neither starts a
# server nor lays out a folder (an option taken for the folder would start
# the service in a folder named after it and wait for a signal that never
# comes: the time-out below turns that into a failure).
#
#   cmake -DPROGRAM=<qvtcte-servico-local> -DWORK=<scratch folder> -P LocalStateServiceArguments.cmake

if(NOT PROGRAM OR NOT WORK)
  message(FATAL_ERROR "PROGRAM and WORK must be given")
endif()

set(failures 0)

# Runs PROGRAM with ARGN in an empty WORK folder and checks its exit status,
# that STREAM (stdout or stderr) matches PATTERN, that the other stream is
# empty, and that nothing was written into the working folder.
function(expect status stream pattern)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(COMMAND "${PROGRAM}" ${ARGN}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 20)
  if(stream STREQUAL "stdout")
    set(shown "${out}")
    set(other "${err}")
  else()
    set(shown "${err}")
    set(other "${out}")
  endif()
  file(GLOB left RELATIVE "${WORK}" "${WORK}/*" "${WORK}/.*")
  set(why "")
  if(NOT result STREQUAL "${status}")
    string(APPEND why " exit status \"${result}\" instead of ${status};")
  endif()
  if(NOT shown MATCHES "${pattern}")
    string(APPEND why " ${stream} does not match \"${pattern}\";")
  endif()
  if(NOT other STREQUAL "")
    string(APPEND why " unexpected output on the other stream;")
  endif()
  if(left)
    string(APPEND why " left in the working folder: ${left};")
  endif()
  if(why)
    list(JOIN ARGN " " args)
    message(SEND_ERROR "qvtcte-servico-local ${args}:${why}\nstdout: ${out}\nstderr: ${err}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

set(usage "usage: qvtcte-servico-local \\[--help\\] FOLDER \\[UF\\]\n")

#      status stream pattern                                               arguments
expect(0 stdout "^${usage}\n.*FOLDER/smtp-local/<n>\\.eml.*Exit status"   --help)
expect(0 stdout "^${usage}"                                               -h)
expect(0 stdout "^${usage}"                                               pasta --help)
expect(2 stderr "^qvtcte-servico-local: unknown option \"--pasta\"\n${usage}" --pasta)
expect(2 stderr "^qvtcte-servico-local: unknown option \"-x\"\n${usage}"  pasta PR -x)
expect(2 stderr "^qvtcte-servico-local: no FOLDER given\n${usage}")
expect(2 stderr "^qvtcte-servico-local: no FOLDER given\n${usage}"        --)
expect(2 stderr "^qvtcte-servico-local: too many arguments\n${usage}"     pasta PR SP)

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} command line(s) answered wrongly")
endif()
