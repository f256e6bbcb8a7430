# The Windows packages (cpack in the Windows build folder): an installer
# (NSIS) and a zip of the same program folder. The folder holds the three
# programs, kavo-reg, kavo-upgrade, the MIB and language files, and the Qt and MinGW
# runtime DLLs with the windows platform and style plugins beside them.
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME "KAVO Tidewell")
set(CPACK_PACKAGE_FILE_NAME "kavo-tidewell-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR KAVO)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware upgrade wizard for KAVO wireless access points")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KAVO Tidewell")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KAVO Tidewell")
set(CPACK_NSIS_DISPLAY_NAME "KAVO Tidewell ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "KAVO Tidewell")
set(CPACK_NSIS_INSTALLED_ICON_NAME "Tidewell.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer for 64-bit programs, into "Program Files" (not its x86 twin).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The Start-menu shortcut starts Tidewell with the program folder as its
# working folder: the wizard looks for Beaconry and Flashpost there.
# CreateShortCut takes the output folder as the working folder.
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  SetOutPath \"$INSTDIR\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Tidewell.lnk\" \"$INSTDIR\\Tidewell.exe\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Tidewell.lnk\"")
# The NSIS lines above go into the script as they stand (with the uninstaller's
# own shortcut, which CPack adds).
set(CPACK_VERBATIM_VARIABLES TRUE)
# The zip unpacks to one folder of that name.
set(CPACK_ZIP_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_NSIS_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES TRUE)
# The licence: the suite's own (Apache-2.0) as LICENSE.txt in the program
# folder, the notices and licence texts of the libraries it ships in
# licenses\ (their README.txt names which file covers which DLL). The
# installer's licence page shows LICENSE.txt, which names them too.
set(KAVO_WINDOWS_LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt)
file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/licenses/README.txt KAVO_THIRD_PARTY_NOTICES)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE KAVO_APACHE_LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/LICENSE.txt.in ${KAVO_WINDOWS_LICENSE} @ONLY
               NEWLINE_STYLE WIN32)
install(FILES ${KAVO_WINDOWS_LICENSE} DESTINATION ${KAVO_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/windows/licenses/ DESTINATION ${KAVO_PROGRAM_DIR}/licenses)
set(CPACK_RESOURCE_FILE_LICENSE ${KAVO_WINDOWS_LICENSE})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
