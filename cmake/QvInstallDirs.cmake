# Where an installed copy of the updater keeps its files (a Debian system's
# layout), and the names the window and the polkit action share. Included
# once from the top-level CMakeLists before the sources.
#
# The install prefix defaults to /usr, so that GNUInstallDirs puts the
# configuration in /etc and the machine's data in /var (choose another prefix
# when configuring: -DCMAKE_INSTALL_PREFIX=/opt/qv; stage with DESTDIR).
# The program finds its folders relative to its own executable through the
# prefix-relative paths below (src/platform/InstallDirs.h.in), so a copy
# unpacked into another root (a package test) finds that root's folders.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(QV_PACKAGE_NAME qv-fwupdater)
# The polkit action that lets the window start the back end as root.
set(QV_POLKIT_ACTION_ID org.qvfwupdater.backend)
# The desktop entry, the icon and the AppStream component share this id.
set(QV_APP_ID org.qvfwupdater.FirmwareUpdater)

# Absolute folders of an installation configured with this prefix.
set(QV_INSTALL_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(QV_INSTALL_FULL_PKGLIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/${QV_PACKAGE_NAME})
set(QV_INSTALL_FULL_PKGDATADIR ${CMAKE_INSTALL_FULL_DATADIR}/${QV_PACKAGE_NAME})
set(QV_INSTALL_FULL_PKGSYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/${QV_PACKAGE_NAME})
set(QV_INSTALL_FULL_PKGSTATEDIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/${QV_PACKAGE_NAME})
set(QV_INSTALL_FULL_PKGLOGDIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/${QV_PACKAGE_NAME})
# The back end: the console program under the name the polkit action names.
set(QV_BACKEND_NAME qv-fwupdater-backend)
set(QV_INSTALL_BACKEND_PATH ${QV_INSTALL_FULL_PKGLIBEXECDIR}/${QV_BACKEND_NAME})

# The same folders relative to the prefix ("../etc/qv-fwupdater" for /usr).
foreach(dir BINDIR PKGLIBEXECDIR PKGDATADIR PKGSYSCONFDIR PKGSTATEDIR PKGLOGDIR)
  file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX} ${QV_INSTALL_FULL_${dir}})
  set(QV_INSTALL_REL_${dir} ${rel})
endforeach()
