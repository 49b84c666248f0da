# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging folder of the Debian package, after the
# install rules have filled it: what Debian asks of every package beyond the installed files.
# The manual pages are compressed (gzip -9n: no name or time in the file, so the same build
# gives the same package); the copyright file and the changelog go to usr/share/doc/novik/.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "deb-finish: no ${root}/bin in the staging folder")
endif()

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "deb-finish: no manual pages under ${root}/share/man")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "deb-finish: gzip ${page} failed")
  endif()
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_NOVIK_COPYRIGHT}" "${doc}/copyright")

# The changelog names the release that the metainfo records for this version, with its date,
# so both say the same; a version without its <release> entry is not packaged.
file(READ "${CPACK_NOVIK_METAINFO}" metainfo)
string(REPLACE "." "\\." version_re "${CPACK_PACKAGE_VERSION}")
if(NOT metainfo MATCHES "<release version=\"${version_re}\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "deb-finish: ${CPACK_NOVIK_METAINFO} has no <release version=\"${CPACK_PACKAGE_VERSION}\" date=\"YYYY-MM-DD\"/>: add the release there first")
endif()
set(date "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -R -d "${date} 12:00:00" OUTPUT_VARIABLE stamp
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "deb-finish: the release date ${date} is no date")
endif()
file(WRITE "${doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) stable; urgency=medium\n\n"
     "  * NOVIK ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${stamp}\n")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "deb-finish: gzip ${doc}/changelog failed")
endif()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
