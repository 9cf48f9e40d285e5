# What both Windows toolchains share; they set OMBREL_MINGW (the mingw-w64
# target triple) and CMAKE_SYSTEM_PROCESSOR first.
#
# The objects link against pd.dll through an import library made from
# cmake/pd.def (or -DPD_LIBRARY=<pd.dll, pd.lib or libpd.dll.a>), and need
# m_pd.h: Debian's /usr/include/pd is taken unless PD_INCLUDE_DIR says
# otherwise.  The test programs themselves do not run on Windows: they are
# built for the build machine against a Windows build (scripts/platforms.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${OMBREL_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW}-g++)
set(CMAKE_RC_COMPILER ${OMBREL_MINGW}-windres)
set(CMAKE_DLLTOOL ${OMBREL_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's m_pd.h (puredata-dev), named directly: the include search of a
# cross build looks only inside the mingw root.
if(NOT PD_INCLUDE_DIR AND EXISTS /usr/include/pd/m_pd.h)
  set(PD_INCLUDE_DIR /usr/include/pd CACHE PATH "Directory holding Pd's m_pd.h")
endif()
