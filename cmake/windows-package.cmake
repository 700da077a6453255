# What a person installs on Windows, made by the Windows build (make windows) beside the programs:
#   build-windows/qel-project-manager-windows.zip   the three programs and a short README
#   build-windows/qel-project-manager-setup.exe     the per-user installer (NSIS, makensis)
# packaging/windows/ holds the installer's script and the README.
find_program(QEL_MAKENSIS makensis REQUIRED)
find_program(QEL_ZIP zip REQUIRED)
set(QEL_WINDOWS_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/windows)
set(QEL_WINDOWS_PROGRAMS qel-project-manager qel-databank redodo)
qel_require_targets(windows_packages ${QEL_WINDOWS_PROGRAMS})
set(QEL_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/qel-project-manager-windows.zip)
set(QEL_WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/qel-project-manager-setup.exe)
set(program_files)
foreach(program ${QEL_WINDOWS_PROGRAMS})
  list(APPEND program_files $<TARGET_FILE:${program}>)
endforeach()

set(zip_dir ${CMAKE_BINARY_DIR}/zip/QEL-Project-Manager)
add_custom_command(
  OUTPUT ${QEL_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${QEL_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${program_files} ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${QEL_WINDOWS_PACKAGING}/README.txt ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip ${QEL_ZIP} -q -r ${QEL_WINDOWS_ZIP}
          QEL-Project-Manager
  DEPENDS ${QEL_WINDOWS_PROGRAMS} ${QEL_WINDOWS_PACKAGING}/README.txt
  COMMENT "The zip of the Windows programs (${QEL_WINDOWS_ZIP})"
  VERBATIM)

add_custom_command(
  OUTPUT ${QEL_WINDOWS_INSTALLER}
  COMMAND ${QEL_MAKENSIS} -V2 -DPROGRAMS=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
          -DREADME=${QEL_WINDOWS_PACKAGING}/README.txt -DOUTFILE=${QEL_WINDOWS_INSTALLER}
          ${QEL_WINDOWS_PACKAGING}/installer.nsi
  DEPENDS ${QEL_WINDOWS_PROGRAMS} ${QEL_WINDOWS_PACKAGING}/installer.nsi
          ${QEL_WINDOWS_PACKAGING}/README.txt
  COMMENT "The per-user installer (${QEL_WINDOWS_INSTALLER})"
  VERBATIM)
add_custom_target(windows_packages ALL DEPENDS ${QEL_WINDOWS_ZIP} ${QEL_WINDOWS_INSTALLER})
