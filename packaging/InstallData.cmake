# Installs an installation folder's data into the package: system.ini and agent.ini as the operator's
# configuration in /etc/opt/vestibar, everything else (res/, keys, sub-lobbies) into the program image
# /opt/vestibar beside the programs, the binaries among it stripped; then writes the image's file list.
# Run at install time with VESTIBAR_INSTALLATION (the folder; the environment variable of the same name
# names another) and VESTIBAR_LIST_SCRIPT set.
if(DEFINED ENV{VESTIBAR_INSTALLATION} AND NOT "$ENV{VESTIBAR_INSTALLATION}" STREQUAL "")
  set(VESTIBAR_INSTALLATION "$ENV{VESTIBAR_INSTALLATION}")
endif()
# file(INSTALL) puts DESTDIR in front of its destination by itself; every other step names the real path.
set(image_destination "${CMAKE_INSTALL_PREFIX}/opt/vestibar")
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" top "${VESTIBAR_INSTALLATION}")
set(image "${root}/opt/vestibar")
set(settings_destination "${CMAKE_INSTALL_PREFIX}/etc/opt/vestibar")
foreach(file system.ini agent.ini)
  if(NOT EXISTS "${VESTIBAR_INSTALLATION}/${file}")
    message(FATAL_ERROR "the installation ${VESTIBAR_INSTALLATION} has no ${file}")
  endif()
endforeach()
file(INSTALL "${VESTIBAR_INSTALLATION}/system.ini" "${VESTIBAR_INSTALLATION}/agent.ini" DESTINATION "${settings_destination}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The package's own programs come from the build, never from the folder; what a run leaves is no data.
file(INSTALL "${VESTIBAR_INSTALLATION}/" DESTINATION "${image_destination}" USE_SOURCE_PERMISSIONS
     REGEX "^${top}/(system|agent)\\.ini$" EXCLUDE
     REGEX "^${top}/(start|start_backup|vestibar|vestibar-admin|pluvane|taroque|renovex|libunrar\\.so|libvestibar-webview\\.so|version\\.ini|vestibar-image\\.list)$" EXCLUDE
     REGEX "/kqDebugTraceLog$" EXCLUDE)
# The installation's binaries (the sub-lobby programs, their libraries) are stripped as the package's
# own programs are.
if(CMAKE_INSTALL_DO_STRIP)
  file(GLOB_RECURSE data RELATIVE "${VESTIBAR_INSTALLATION}" "${VESTIBAR_INSTALLATION}/*")
  foreach(file IN LISTS data)
    set(installed "${image}/${file}")
    if(EXISTS "${installed}" AND NOT IS_SYMLINK "${installed}")
      file(READ "${installed}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${VESTIBAR_STRIP}" --strip-unneeded --remove-section=.comment
                                --remove-section=.note "${installed}" RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
          message(FATAL_ERROR "cannot strip ${installed}")
        endif()
      endif()
    endif()
  endforeach()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -DIMAGE=${image} -P "${VESTIBAR_LIST_SCRIPT}" RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "cannot write the file list of ${image}")
endif()
