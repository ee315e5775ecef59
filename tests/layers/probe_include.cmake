# Compiles, with a layer's include directories, a file that includes one of
# the layer's own headers (it must build) and one that adds a header the
# layer must not reach (it must fail, for want of that header).
if(NOT EXISTS ${SOURCE_DIR}/${UPWARD} AND NOT EXISTS ${SOURCE_DIR}/tools/${UPWARD})
  message(FATAL_ERROR "${UPWARD} is no header of the repository: the row proves nothing")
endif()
set(flags -std=c++20 -fsyntax-only -DVZCAM_BUILDING_LIBRARY)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})
string(MAKE_C_IDENTIFIER "${UPWARD}" name)

file(WRITE ${WORK}/own_${name}.cpp "#include \"${OWN}\"\n")
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/own_${name}.cpp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the layer's own ${OWN} does not build from its root:\n${errors}")
endif()

file(WRITE ${WORK}/up_${name}.cpp "#include \"${OWN}\"\n#include \"${UPWARD}\"\n")
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/up_${name}.cpp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "${UPWARD} is reached from the layer: the include builds")
endif()
string(FIND "${errors}" "${UPWARD}" named)
if(named EQUAL -1 OR NOT errors MATCHES "No such file|file not found")
  message(FATAL_ERROR "the include fails, but not for want of ${UPWARD}:\n${errors}")
endif()
