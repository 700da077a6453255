# The Windows build's tests show windows: every program that Wine runs for them (the emulator
# of windows.cmake) gets the build's virtual display (wine-display.sh, in build-windows/
# wine-display), started with the first one; the test wine_display_stop ends it after them.
set(QEL_WINE_DISPLAY_STATE ${CMAKE_BINARY_DIR}/wine-display)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env ${QEL_WINE_ENV} QEL_WINE_SERVER=${QEL_WINE_SERVER}
    sh ${CMAKE_CURRENT_LIST_DIR}/wine-display.sh run ${QEL_WINE_DISPLAY_STATE}
    sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QEL_WINE_LOADER} ${QEL_WINE_SERVER})
