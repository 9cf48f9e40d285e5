# What every library folder holds besides its objects and help patches (the
# meta file with the project version, LICENSE, README), and what the package
# script needs to know of this build (version, deken platform name).

# Deken names a platform <OS>-<CPU>-<float size in bits>.
set(OMBREL_DEKEN_PLATFORM "${CMAKE_SYSTEM_NAME}-${OMBREL_CPU}-${OMBREL_FLOATSIZE}")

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
  "set(OMBREL_EXTENSION \"${OMBREL_EXTENSION}\")\n"
  "set(OMBREL_FLOATSIZE \"${OMBREL_FLOATSIZE}\")\n"
  "set(OMBREL_PD_INCLUDE_DIR \"${PD_INCLUDE_DIR}\")\n")
