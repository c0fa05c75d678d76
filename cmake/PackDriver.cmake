# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's firmware file, volume and dependency expression, made from the image that passed
# its checks, and checked in turn; when a step fails, the image and everything made from it are
# removed, so that the build directory never holds outputs of different builds side by side.
#   cmake -DPYTHON=... -DFV_PACK=... -DPE_CHECK=... -DIMAGE=... -DFILE_GUID=... -DNAME=...
#         -DVERSION=... -DGUIDS_HEADER=... -DDEPEX_ANY_OF=GUID_NAME,GUID_NAME -DFFS=... -DFV=...
#         -DDEPEX=... -DREMOVE=path,path -P PackDriver.cmake
string(REPLACE "," ";" depex_any_of "${DEPEX_ANY_OF}")
string(REPLACE "," ";" remove "${REMOVE}")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${IMAGE}" "${FFS}" "${FV}" "${DEPEX}" ${remove})
    list(GET ARGN 1 what)
    message(FATAL_ERROR "${IMAGE} and the files made from it removed: ${what} failed")
  endif()
endfunction()

step("${PYTHON}" "${FV_PACK}" --image "${IMAGE}" --file-guid "${FILE_GUID}" --name "${NAME}"
     --version "${VERSION}" --guids-header "${GUIDS_HEADER}" --depex-any-of ${depex_any_of}
     --ffs "${FFS}" --fv "${FV}" --depex "${DEPEX}")
step("${PE_CHECK}" --ffs --image "${IMAGE}" --version "${VERSION}" "${FFS}")
step("${PE_CHECK}" --volume --image "${IMAGE}" --version "${VERSION}" "${FV}")
