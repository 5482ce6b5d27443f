# What `cmake --install` lays out on Linux, as FUSE file systems are
# installed (sshfs, mergerfs): the program, the helper mount(8) runs for
# `-t fuse.kestro`, the manual page, the bash completion and the documents.
# debian/rules installs the same tree into the package.
include(GNUInstallDirs)

install(TARGETS kestro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/kestro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The helper's page is kestro's, whose MOUNT OPTIONS and FSTAB are its.
install(FILES docs/mount.fuse.kestro.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES scripts/kestro-completion.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME kestro)
file(GLOB kestro_documents CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${kestro_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# mount(8) runs /sbin/mount.fuse.kestro for the type fuse.kestro. fuse3's
# mount.fuse3 takes the type from a name of the form mount.fuse.TYPE and
# starts `TYPE SOURCE MOUNTPOINT -o OPTIONS`, leaving out the options meant
# for mount(8) only (noauto, user, nofail, _netdev...), so the helper is
# that program under our name. The link is absolute: fuse3 puts it in /sbin
# whatever prefix kestro is installed under. It is made at install time,
# under the prefix given then (`cmake --install --prefix`) and DESTDIR.
set(KESTRO_MOUNT_FUSE /sbin/mount.fuse3 CACHE FILEPATH "fuse3's mount helper, which mount.fuse.kestro links to")
install(CODE "
  set(helper_dir \"${CMAKE_INSTALL_SBINDIR}\")
  if(NOT IS_ABSOLUTE \"\${helper_dir}\")
    set(helper_dir \"\${CMAKE_INSTALL_PREFIX}/\${helper_dir}\")
  endif()
  set(helper \"\$ENV{DESTDIR}\${helper_dir}/mount.fuse.kestro\")
  message(STATUS \"Installing: \${helper} -> ${KESTRO_MOUNT_FUSE}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${helper_dir}\")
  file(REMOVE \"\${helper}\")
  file(CREATE_LINK \"${KESTRO_MOUNT_FUSE}\" \"\${helper}\" SYMBOLIC)
  # Named without DESTDIR in install_manifest.txt, as CMake names the rest.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${helper_dir}/mount.fuse.kestro\")
")
