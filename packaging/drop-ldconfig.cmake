# Run by cpack once the package is built. CPack calls ldconfig from postinst
# and postrm for every shared object below /usr/lib; ours are the two modules
# the programs load by path from /usr/lib/quarvel, which ldconfig never looks
# at. Without those scripts dpkg removes the package whole, with no record
# left behind.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(dir "${deb}.tree")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${dir}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${dir}/DEBIAN/postinst" "${dir}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${dir}" "${deb}" OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${dir}")
endforeach()
