# Run by CPack on the staged tree of the Debian package, before it is packed:
# the manual pages gzipped and the project's changelog added as changelog.gz,
# as Debian's policy has them (gzip -9n: no name or time in the archive, so
# that the package is the same from one build to the next).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
if(NOT pages)
  message(FATAL_ERROR "No manual pages in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(GLOB_RECURSE copyright "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/morvalen/copyright")
if(NOT copyright)
  message(FATAL_ERROR "No share/doc/morvalen in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
get_filename_component(docdir "${copyright}" DIRECTORY)
file(COPY "${CPACK_MORVALEN_CHANGELOG}" DESTINATION "${docdir}")
foreach(file IN LISTS pages ITEMS "${docdir}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endforeach()
