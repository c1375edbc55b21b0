# Runs the commands docs/windows.md gives for running a host by hand under Wine (the block
# after MARK, cut out by tests/support/doc_block.awk), from the source folder as a reader
# would, with the build folder they name replaced by this one. They must print c_host's "all passed".
# -DAWK= -DDOC_BLOCK= -DDOC= -DMARK= -DSOURCE_DIR= -DNAMED_DIR= -DBUILD_DIR=
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${AWK} -v "mark=${MARK}" -f ${DOC_BLOCK} ${DOC}
                OUTPUT_VARIABLE commands RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR commands STREQUAL "")
  message(FATAL_ERROR "${DOC} has no code block after ${MARK}")
endif()
string(REPLACE "${NAMED_DIR}" "${BUILD_DIR}" commands "${commands}")
message(STATUS "running:\n${commands}")
execute_process(COMMAND sh -e -c "${commands}" WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "\nall passed")
  message(FATAL_ERROR "the documented commands failed (${status}):\n${out}${err}")
endif()
