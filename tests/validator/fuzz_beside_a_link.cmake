# A corpus folder where fuzz-failure-1.txt is a dangling symbolic link: modhost fuzz writes its
# script to the next free name and never through the link.
#   -DMODHOST=<modhost>  -DLIBRARY=<a library fuzzing finds at once>  -DCORPUS=<folder, emptied first>
file(REMOVE_RECURSE ${CORPUS} ${CORPUS}-target.txt)
file(MAKE_DIRECTORY ${CORPUS})
file(CREATE_LINK ${CORPUS}-target.txt ${CORPUS}/fuzz-failure-1.txt SYMBOLIC)
execute_process(COMMAND ${MODHOST} fuzz ${LIBRARY} --scripts 64 --corpus ${CORPUS}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 1 OR NOT EXISTS ${CORPUS}/fuzz-failure-2.txt)
  message(FATAL_ERROR "fuzz exit code ${code}, and no fuzz-failure-2.txt beside the link:\n${out}${err}")
endif()
if(EXISTS ${CORPUS}-target.txt)
  message(FATAL_ERROR "fuzz wrote through the link to ${CORPUS}-target.txt")
endif()
