# The sources a unity build compiles alone (KAVO_UNITY_BUILD), for every
# directory that has targets.
set(kavo_unity_skip
    apps/flashpost/FlashpostDlg.cpp apps/kavo-reg/main.cpp apps/kavo-upgrade/Upgrade.cpp apps/tidewell/CodePage.cpp
    apps/tidewell/FlashInProgress.cpp common/PathText.cpp common/RegistryWin32.cpp engine/upgrade/PackageWorkLock.cpp
    engine/upgrade/UpgradeRecord.cpp platform/PlatformPosix.cpp platform/PlatformWin32.cpp platform/SingleInstance.cpp
    platform/UserFolders.cpp platform/ui/FileDialog.cpp tests/apps/flashpost/FlashpostDlgTest.cpp tests/apps/tidewell/ApSearchTest.cpp
    tests/apps/tidewell/HelperWaitTest.cpp tests/apps/tidewell/MainPagesTest.cpp
    tests/apps/tidewell/TidewellProcessTest.cpp tests/common/PathTextTest.cpp tests/common/WindowsServicesTest.cpp
    tests/engine/PackageSignatureTest.cpp tests/support/TestEnv.cpp tests/support/XSession.cpp)
function(kavo_directories_below dir out)
  set(all ${dir})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    kavo_directories_below(${sub} below)
    list(APPEND all ${below})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
kavo_directories_below(${PROJECT_SOURCE_DIR} kavo_dirs)
list(TRANSFORM kavo_unity_skip PREPEND ${PROJECT_SOURCE_DIR}/)
set_source_files_properties(${kavo_unity_skip} DIRECTORY ${kavo_dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
