# What every library folder holds besides its objects and help patches (the
# meta file with the project version, LICENSE, README), and what the package
# script needs to know of this build (version, deken platform name).

# Deken names a platform <OS>-<CPU>-<float size in bits>.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" cpu)
if(cpu MATCHES "^(x86_64|amd64|x64)$")
  set(cpu amd64)
elseif(cpu MATCHES "^(i[3-6]86|x86)$")
  set(cpu i386)
elseif(cpu MATCHES "^(aarch64|arm64)$")
  set(cpu arm64)
elseif(cpu MATCHES "^armv7")
  set(cpu armv7)
endif()
set(OMBREL_DEKEN_PLATFORM "${CMAKE_SYSTEM_NAME}-${cpu}-32")

function(ombrel_library_files library)
  set(outdir "${CMAKE_BINARY_DIR}/${library}")
  set(meta "${outdir}/${library}-meta.pd")
  configure_file("${PROJECT_SOURCE_DIR}/src/lib/${library}/${library}-meta.pd.in" "${meta}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${outdir}/LICENSE" COPYONLY)
  configure_file("${PROJECT_SOURCE_DIR}/README.md" "${outdir}/README.md" COPYONLY)
  install(FILES "${meta}" "${outdir}/LICENSE" "${outdir}/README.md" DESTINATION ${library})
endfunction()

file(WRITE "${CMAKE_BINARY_DIR}/ombrel-package-info.cmake"
  "set(OMBREL_VERSION \"${PROJECT_VERSION}\")\n"
  "set(OMBREL_DEKEN_PLATFORM \"${OMBREL_DEKEN_PLATFORM}\")\n"
  "set(OMBREL_EXTENSION \"${OMBREL_EXTENSION}\")\n")
