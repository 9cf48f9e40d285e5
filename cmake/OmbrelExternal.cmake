# ombrel_add_library(<library> <dir>): every <class>.cpp in <dir> becomes the
# Pd external <class>.pd_linux (.dll, .pd_darwin; for Pd64 .linux-amd64-64.so
# and the like) in ${CMAKE_BINARY_DIR}/<library>,
# next to a copy of each <class>-help.pd found in <dir> (and of each
# <class>-multichannel.pd, the examples that need Pd 0.54 or later).  The sources in a
# folder <dir>/<class>/, if there is one, are private parts of <class> and are
# built into it.  The folder is usable with `pd -path` as it stands, and
# `cmake --install` copies it whole.

set(OMBREL_WARNINGS -Wall -Wextra)

if(OMBREL_SANITIZE)
  set(OMBREL_SANITIZE_FLAGS -fsanitize=${OMBREL_SANITIZE} -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
endif()

# Pd64 loads only the per-platform names of Pd 0.54 and later, which carry
# the float size: <class>.linux-amd64-64.so, .windows-i386-64.dll,
# .darwin-fat-64.so (a universal macOS build), and so on.
if(OMBREL_FLOATSIZE STREQUAL "64")
  if(WIN32)
    set(OMBREL_EXTENSION ".windows-${OMBREL_CPU}-64.dll")
  elseif(APPLE)
    list(LENGTH CMAKE_OSX_ARCHITECTURES archs)
    if(archs GREATER 1)
      set(OMBREL_EXTENSION ".darwin-fat-64.so")
    else()
      set(OMBREL_EXTENSION ".darwin-${OMBREL_CPU}-64.so")
    endif()
  else()
    set(OMBREL_EXTENSION ".linux-${OMBREL_CPU}-64.so")
  endif()
elseif(WIN32)
  set(OMBREL_EXTENSION ".dll")
elseif(APPLE)
  set(OMBREL_EXTENSION ".pd_darwin")
else()
  set(OMBREL_EXTENSION ".pd_linux")
endif()

# Compile options shared by the externals and the test-only probes.
function(ombrel_setup_external target outdir)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX "${OMBREL_EXTENSION}"
    LIBRARY_OUTPUT_DIRECTORY "${outdir}"
    RUNTIME_OUTPUT_DIRECTORY "${outdir}"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${PD_INCLUDE_DIR}"
                             "${PROJECT_SOURCE_DIR}/src/common")
  # Never -ffast-math: it folds away the NaN and infinity checks.
  target_compile_options(${target} PRIVATE ${OMBREL_WARNINGS} ${OMBREL_SANITIZE_FLAGS})
  target_link_options(${target} PRIVATE ${OMBREL_SANITIZE_FLAGS})
  if(APPLE)
    # the host's symbols are resolved when Pd loads the external
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  elseif(WIN32)
    # pd.dll, and the C and C++ runtimes linked in: each DLL needs only
    # pd.dll and the system's KERNEL32.dll and msvcrt.dll
    target_link_libraries(${target} PRIVATE pd)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
  endif()
endfunction()

function(ombrel_add_library library dir)
  set(outdir "${CMAKE_BINARY_DIR}/${library}")
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB helps CONFIGURE_DEPENDS "${dir}/*-help.pd" "${dir}/*-multichannel.pd")
  set(targets "")
  foreach(source IN LISTS sources)
    get_filename_component(class "${source}" NAME_WE)
    string(REPLACE "~" "_tilde" target "${class}")
    file(GLOB private_sources CONFIGURE_DEPENDS "${dir}/${class}/*.cpp")
    add_library(${target} MODULE "${source}" ${private_sources})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${class}")
    target_include_directories(${target} PRIVATE "${dir}")
    ombrel_setup_external(${target} "${outdir}")
    list(APPEND targets ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${library} RUNTIME DESTINATION ${library})
  endforeach()
  foreach(help IN LISTS helps)
    get_filename_component(name "${help}" NAME)
    configure_file("${help}" "${outdir}/${name}" COPYONLY)
    install(FILES "${help}" DESTINATION ${library})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY OMBREL_EXTERNALS ${targets})
  set_property(GLOBAL APPEND PROPERTY OMBREL_LIBRARY_DIRS "${outdir}")
endfunction()
