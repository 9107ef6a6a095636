# Runs at install time: the unit and the configuration's home follow the
# prefix given then (cmake --install build --prefix P), not the one of the
# configure step. The configuration lives in SYSCONFDIR/vsgate as
# GNUInstallDirs places it (/etc for /usr, /etc/opt/X for /opt/X, else
# P/etc), where vsgate looks for it by default (main.cpp's DefaultConfig).
# Set before: VSGATE_SOURCE_DIR, VSGATE_BINARY_DIR, VSGATE_BINDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
  set(sysconf "/etc")
elseif(prefix MATCHES "^/opt/")
  set(sysconf "/etc${prefix}")
else()
  set(sysconf "${prefix}/etc")
endif()
set(VSGATE_CONFIG "${sysconf}/vsgate/vsgate.yaml")
set(VSGATE_EXECUTABLE "${prefix}/${VSGATE_BINDIR}/vsgate")
# One folder per destination: installs into two prefixes may run at once.
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(unit "${VSGATE_BINARY_DIR}/units/${destination}/vsgate.service")
configure_file("${VSGATE_SOURCE_DIR}/vsgate.service" "${unit}" @ONLY)
file(INSTALL "${unit}" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${VSGATE_SOURCE_DIR}/vsgate.example.yaml" DESTINATION "${sysconf}/vsgate"
     RENAME vsgate.yaml.example)
