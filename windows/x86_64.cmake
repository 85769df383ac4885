# 64-bit Windows: the same source, run by the behaviour checks under wine64
# (see mingw.cmake).
set(LUMO_MINGW x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
