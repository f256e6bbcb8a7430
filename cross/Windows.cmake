# The Windows side of the build (included from the top CMakeLists.txt when
# the target is Windows).

add_compile_options(-Werror)
# GCC 12 warns of overlapping copies inside its own std::string code when
# optimising (a false alarm of that release); not a fault of ours.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
# Windows 10 and later, as Qt 6 itself; the Unicode Win32 entry points.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# One program folder: the three programs, kavo-reg, kavo-upgrade, the MIB file, the
# language files and the DLLs they load lie together at the top of the
# installation (the wizard looks for its helpers in its start-up folder).
set(KAVO_PROGRAM_DIR "." CACHE STRING "Program folder, relative to the install prefix")
# (forced: GoogleTest's own CMake files set it first)
set(CMAKE_INSTALL_BINDIR "." CACHE PATH "Programs" FORCE)

# The DLLs the programs load at run time, from the Windows library prefix:
# Qt and its windows platform and style plugins, libarchive, libsodium and
# the MinGW runtime.
get_target_property(_kavo_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _kavo_qtcore_dll)
  get_target_property(_kavo_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(KAVO_WINDOWS_DLL_DIR "${_kavo_qtcore_dll}" DIRECTORY)
get_filename_component(KAVO_WINDOWS_QT_PLUGINS "${KAVO_WINDOWS_DLL_DIR}/../plugins" ABSOLUTE)
set(KAVO_WINDOWS_RUNTIME_DLLS)
foreach(dll Qt6Core Qt6Gui Qt6Widgets Qt6Network libarchive libsodium-23
            libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
  if(NOT EXISTS ${KAVO_WINDOWS_DLL_DIR}/${dll}.dll)
    message(FATAL_ERROR "${dll}.dll is missing from ${KAVO_WINDOWS_DLL_DIR}")
  endif()
  list(APPEND KAVO_WINDOWS_RUNTIME_DLLS ${KAVO_WINDOWS_DLL_DIR}/${dll}.dll)
endforeach()
set(KAVO_WINDOWS_PLATFORM_PLUGIN ${KAVO_WINDOWS_QT_PLUGINS}/platforms/qwindows.dll)
set(KAVO_WINDOWS_STYLE_PLUGIN ${KAVO_WINDOWS_QT_PLUGINS}/styles/qwindowsvistastyle.dll)

# Beside the programs in the build folder, so that they start from there
# (under wine for the tests); Qt6Test.dll only for the tests.
set(_kavo_copies)
foreach(src ${KAVO_WINDOWS_RUNTIME_DLLS} ${KAVO_WINDOWS_DLL_DIR}/Qt6Test.dll
            ${KAVO_WINDOWS_PLATFORM_PLUGIN} ${KAVO_WINDOWS_STYLE_PLUGIN})
  get_filename_component(name ${src} NAME)
  set(dest ${KAVO_BIN_DIR}/${name})
  if(src STREQUAL KAVO_WINDOWS_PLATFORM_PLUGIN)
    set(dest ${KAVO_BIN_DIR}/platforms/${name})
  elseif(src STREQUAL KAVO_WINDOWS_STYLE_PLUGIN)
    set(dest ${KAVO_BIN_DIR}/styles/${name})
  endif()
  add_custom_command(OUTPUT ${dest} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dest}
                     DEPENDS ${src} COMMENT "Copying ${name} beside the programs")
  list(APPEND _kavo_copies ${dest})
endforeach()
add_custom_target(kavo_windows_runtime ALL DEPENDS ${_kavo_copies})

install(FILES ${KAVO_WINDOWS_RUNTIME_DLLS} DESTINATION ${KAVO_PROGRAM_DIR})
install(FILES ${KAVO_WINDOWS_PLATFORM_PLUGIN} DESTINATION ${KAVO_PROGRAM_DIR}/platforms)
install(FILES ${KAVO_WINDOWS_STYLE_PLUGIN} DESTINATION ${KAVO_PROGRAM_DIR}/styles)

# Each test binary runs whole under wine (scripts/wine-tests): one start of
# a Windows program per binary rather than one per test. The list of them is
# written to windows-tests.txt in the build folder.
if(KAVO_BUILD_TESTS)
  function(gtest_discover_tests target)
    set_property(GLOBAL APPEND PROPERTY KAVO_WINDOWS_TEST_TARGETS ${target})
  endfunction()
  function(kavo_write_windows_test_list)
    get_property(targets GLOBAL PROPERTY KAVO_WINDOWS_TEST_TARGETS)
    set(content)
    foreach(t ${targets})
      string(APPEND content "$<TARGET_FILE:${t}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${content}")
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kavo_write_windows_test_list)
endif()
