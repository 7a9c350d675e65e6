# Installation (cmake --install) and the Debian package (cpack -G DEB, see ./dev package).
include(GNUInstallDirs)

set(QOR_PROGRAM tavelornQORDesignAgent)
install(TARGETS ${QOR_PROGRAM} qor-suites RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where find_data_file looks beside an installed program: <prefix>/share/tavelornQORDesignAgent.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/${QOR_PROGRAM}/resources)

set(linux ${PROJECT_SOURCE_DIR}/packaging/linux)
install(FILES ${linux}/${QOR_PROGRAM}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${linux}/icons/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QOR_PROGRAM}.png)
endforeach()

# The user unit template names the program where it is installed; the prefix is known only when
# installing (cpack installs below /usr).
set(unit ${PROJECT_BINARY_DIR}/packaging/${QOR_PROGRAM}@.service)
install(CODE "
  set(QOR_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${QOR_PROGRAM}\")
  configure_file(\"${linux}/${QOR_PROGRAM}@.service.in\" \"${unit}\" @ONLY)
")
install(FILES ${unit} DESTINATION lib/systemd/user)

# The package: its name, and its version from the product version constant ("26.2.2+8").
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelorn-qor-design-agent)
set(CPACK_PACKAGE_VERSION ${QOR_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavelorn")
set(CPACK_PACKAGE_CONTACT "Tavelorn QOR Design Agent developers <qor-agent@tavelorn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Design agent of the Tavelorn QOR test-automation server")
set(CPACK_PACKAGE_DESCRIPTION
    "Makes the tester's workstation an execution environment of a QOR server: drives the local functional test tool on the server's behalf, answers its file actions and keeps the tester's suites in step with its asset store. Comes with a window, a headless mode with a systemd user service for lab machines, and qor-suites, which lists, uploads and downloads suites from a shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies from the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
