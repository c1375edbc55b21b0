# What an installed tree carries beside the programs: the CMake package and the pkg-config
# file for host writers, the copyright and changelog, and the Debian packages CPack makes
# from it all (cmake --workflow --preset package).
include(CMakePackageConfigHelpers)

set(vel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velEffect)
install(EXPORT velEffectTargets NAMESPACE velEffect:: DESTINATION ${vel_cmake_dir}
        COMPONENT dev)
set(VEL_MODULE_FILE ${VEL_INSTALL_MODULEDIR}/velEffect.eft)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/velEffectConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/velEffectConfig.cmake
  INSTALL_DESTINATION ${vel_cmake_dir}
  PATH_VARS VEL_MODULE_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/velEffectConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/velEffectConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/velEffectConfigVersion.cmake
        DESTINATION ${vel_cmake_dir} COMPONENT dev)

# The pkg-config file names absolute paths, so it is written when the prefix is known.
configure_file(${CMAKE_CURRENT_LIST_DIR}/WritePkgConfig.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/WritePkgConfig.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/WritePkgConfig.cmake COMPONENT dev)

# Each package's documentation folder, named after the package as Debian wants: the
# copyright and the compressed changelog.
set(vel_runtime_package veleffect)
set(vel_dev_package veleffect-dev)
set(vel_obs_package veleffect-obs)
set(vel_components runtime dev)
if(VEL_WITH_OBS)
  list(APPEND vel_components obs)
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog vel_changelog_top LIMIT_COUNT 1)
if(NOT vel_changelog_top MATCHES "^${vel_runtime_package} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must start with an entry for ${PROJECT_VERSION}")
endif()
set(vel_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
vel_gzip(velChangelog ${CMAKE_CURRENT_LIST_DIR}/changelog ${vel_changelog_gz})
foreach(component ${vel_components})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${vel_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${vel_${component}_package}
          COMPONENT ${component})
endforeach()

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${vel_runtime_package})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "velEffect maintainers <maintainers@users.noreply.c-seed-8f0e44cf.example>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# Install with DESTDIR, so that the pkg-config file sees the package's prefix, /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${vel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${vel_runtime_package})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${vel_dev_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_OBS_PACKAGE_NAME ${vel_obs_package})
set(CPACK_DEBIAN_OBS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's first description line is its synopsis; no common one is put before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Image effects for slideshow and video hosts
velEffect.eft offers three image effects (Film Gain, Solarize, Splash) to
the hosts that load it. This package holds velfx, a command-line host for
images and raw video streams, the module with the libraries it shares with
its hosts, and the effects as frei0r filters that ffmpeg, MLT (melt,
Kdenlive, Shotcut) and GStreamer find without any setting.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Image effects for slideshow and video hosts - host SDK
The headers (frames, effects, the module's five exports, BSTR), a CMake
package (find_package(velEffect)) and a pkg-config file for writing a host
that loads velEffect.eft.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_OBS_DESCRIPTION "Image effects for slideshow and video hosts - OBS Studio filters
Film Gain, Solarize and Splash as video filters of OBS Studio, for every
source: media files and cameras, images, browser, screen and window capture,
and scenes. Seeded patterns equal velfx's renders of the same frames.")
set(CPACK_COMPONENT_OBS_DEPENDS runtime)
set(CPACK_DEBIAN_OBS_PACKAGE_ENHANCES obs-studio)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Depends from what the binaries link, through dpkg-shlibdeps (SImage and velOleAut, in the
# runtime package itself, are found through the binaries' run paths).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The OBS plug-in links SImage and velOleAut of the runtime package, which it depends on by
# name; dpkg-shlibdeps finds them in the build tree.
if(VEL_WITH_OBS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
endif()
# velfx reads the demo's font file at run time, which no binary links; the package that holds
# it is recommended (without it the contact sheet has no names).
if(VEL_LABEL_FONT)
  execute_process(COMMAND dpkg-query -S ${VEL_LABEL_FONT} OUTPUT_VARIABLE vel_font_owner
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(vel_font_owner MATCHES "^([^:]+):")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS ${CMAKE_MATCH_1})
  endif()
endif()
# Stripped, and no -dbgsym package: the package preset builds Release, without debug
# information. (CMake 3.25's -dbgsym package lists staging paths in its md5sums and carries
# no copyright, which lintian rejects.)
set(CPACK_STRIP_FILES ON)
include(CPack)
