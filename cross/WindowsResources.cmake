# The Windows resources of each program (windres): its icon, a version block
# (company KAVO, the project's version) and a manifest (asInvoker, Windows 10
# and 11, per-monitor v2 DPI awareness, and the UTF-8 active code page unless
# KAVO_WINDOWS_UTF8_CODE_PAGE is OFF). The icons are made from the programs'
# own artwork by scripts/make-icons and kept in packaging/windows/icons/.

# Paths are UTF-8 throughout the code and it must be right without the
# UTF-8 code page; the tests under wine run a build that leaves it out
# (scripts/cross-windows does so for a build with tests), since wine honours it.
option(KAVO_WINDOWS_UTF8_CODE_PAGE "Set the UTF-8 active code page in the programs' manifests" ON)

set(KAVO_WINDOWS_ICON_DIR ${PROJECT_SOURCE_DIR}/packaging/windows/icons)

# kavo_windows_resources(TARGET DESCRIPTION [ICON file.ico])
function(kavo_windows_resources target description)
  cmake_parse_arguments(arg "" "ICON" "" ${ARGN})
  set(KAVO_RC_NAME ${target})
  set(KAVO_RC_DESCRIPTION "${description}")
  set(KAVO_RC_PRODUCT "KAVO Tidewell")
  # Four numbers, as both want them (1.0 is 1.0.0.0): a manifest with a
  # shorter version stops the program from starting at all.
  set(numbers)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," KAVO_RC_VERSION_COMMAS)
  list(JOIN numbers "." KAVO_RC_VERSION_DOTS)
  if(KAVO_WINDOWS_UTF8_CODE_PAGE)
    set(KAVO_RC_ACTIVE_CODE_PAGE
        "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
  else()
    set(KAVO_RC_ACTIVE_CODE_PAGE "")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(KAVO_RC_MANIFEST ${dir}/${target}.exe.manifest)
  set(KAVO_RC_ICON "")
  if(arg_ICON)
    set(KAVO_RC_ICON "1 ICON \"${arg_ICON}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cross/resources/program.manifest.in ${KAVO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cross/resources/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # windres reads the manifest and the icon: rebuild when either changes.
  set_property(SOURCE ${dir}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${KAVO_RC_MANIFEST} ${arg_ICON})
endfunction()
