# The Debian package, built by scripts/package.sh (configure with
# -DWENDRA_CPU_VARIANTS=ON -DCMAKE_INSTALL_PREFIX=/usr, build, then cpack).
# The package holds what `cmake --install` puts under /usr: the two programs,
# the speech engine's private libraries with its CPU modules
# (<libdir>/wendra), desktop entry, icons, metainfo, manual pages and
# completions. Library dependencies come from the binaries (dpkg-shlibdeps);
# what the programs load at run time without linking it is listed here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Wendra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "push-to-talk dictation for the Linux desktop")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Hold the spacebar in any application, speak, and let go: Wendra types what\n"
  "you said where you were typing. Speech is recognised on this computer with\n"
  "a Whisper model (whisper.cpp, built for every x86-64 processor level; the\n"
  "best one is chosen at start-up). Includes wendra-cli, which transcribes\n"
  "audio files and cleans up text from the terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # wendra_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Wendra developers <packages@wendra.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its X11 platform plugin at run time, so no linker dependency
# names it. (The SVG icon and image plugins come with libqt6svg6 and the TLS
# backend with libqt6network6; both are linked, so shlibdeps lists them.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Audio goes through a PulseAudio server (PipeWire's pulse server counts);
# the tray icon needs a system tray, which every desktop brings.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
