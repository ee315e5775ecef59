# Run by `cmake --install`: writes the systemd unit and its LAN drop-in
# with the paths of the prefix being installed to, which --prefix may make
# another than the configured one; systemd needs them absolute. Set by the
# install(CODE) in packaging/CMakeLists.txt: VZCAM_SERVICE_SOURCE (the
# templates), VZCAM_SERVICE_STAGING (a folder of the build), and the
# GNUInstallDirs folders VZCAM_BINDIR, VZCAM_DOCDIR, VZCAM_SYSCONFDIR,
# VZCAM_UNIT_DIR, each under the prefix unless absolute.
foreach(name BINDIR DOCDIR SYSCONFDIR UNIT_DIR)
  if(IS_ABSOLUTE "${VZCAM_${name}}")
    set(full_${name} "${VZCAM_${name}}")
  else()
    set(full_${name} "${CMAKE_INSTALL_PREFIX}/${VZCAM_${name}}")
  endif()
endforeach()

set(VZCAMD_PATH "${full_BINDIR}/vzcamd")
set(VZCAM_DOC_PATH "${full_DOCDIR}")
set(VZCAMD_CONFIG_PATH "${full_SYSCONFDIR}/vzcamd/vzcamd.conf")
set(VZCAMD_USERS_PATH "${full_SYSCONFDIR}/vzcamd/users")

# One folder per destination, so that installs of one build to two places
# at once do not write each other's files.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(stage "${VZCAM_SERVICE_STAGING}/${destination}")
configure_file("${VZCAM_SERVICE_SOURCE}/vzcamd.service.in" "${stage}/vzcamd.service" @ONLY)
configure_file("${VZCAM_SERVICE_SOURCE}/vzcamd-lan.conf.in" "${stage}/lan.conf" @ONLY)
# file(INSTALL) puts DESTDIR in front and lists the files in the manifest.
file(INSTALL DESTINATION "${full_UNIT_DIR}" TYPE FILE FILES "${stage}/vzcamd.service")
file(INSTALL DESTINATION "${full_DOCDIR}/vzcamd.service.d" TYPE FILE FILES "${stage}/lan.conf")
