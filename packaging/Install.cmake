# The installed layout is the build tree's bundle under a prefix (/usr for the Debian package).
# The program finds its files from its own location (the parent of its bin/ folder), so the
# folders below are fixed names rather than GNUInstallDirs' choices.

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and the change log go in gzip-compressed, as Debian keeps them; -n leaves the name
# and time out, so the same sources give the same package.
find_program(ZANTOR_GZIP gzip REQUIRED)
set(ZANTOR_COMPRESSED)
foreach(source docs/zantor-astrometry.1 docs/zantor-solve.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${ZANTOR_GZIP} -9n --stdout ${CMAKE_SOURCE_DIR}/${source} > ${output}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        COMMENT "Compressing ${source}")
    list(APPEND ZANTOR_COMPRESSED ${output})
endforeach()
add_custom_target(compressed-docs ALL DEPENDS ${ZANTOR_COMPRESSED})

install(TARGETS zantor-astrometry zantor-solve RUNTIME DESTINATION bin)

# The bundle offers Debian's solve-field under its own name. Inside the prefix the link is
# relative, as Debian wants links within /usr, and so it also works from a package unpacked into
# a throw-away folder next to a solver there. The prefix is the one installed to, known only now.
install(CODE "
    set(_folder \"\${CMAKE_INSTALL_PREFIX}/libexec/zantor-astrometry\")
    set(_target \"${ZANTOR_SOLVE_FIELD}\")
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX \"\${_target}\" NORMALIZE _inside)
    if(_inside)
        file(RELATIVE_PATH _target \"\${_folder}\" \"\${_target}\")
    endif()
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_folder}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_folder}/solve-field -> \${_target}\")
    file(CREATE_LINK \"\${_target}\" \"\$ENV{DESTDIR}\${_folder}/solve-field\" SYMBOLIC)
")

install(FILES resources/beep.wav DESTINATION share/zantor-astrometry)
install(FILES resources/org.zantor.Astrometry.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/org.zantor.Astrometry.metainfo.xml DESTINATION share/metainfo)
install(FILES resources/org.zantor.Astrometry.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size IN LISTS ZANTOR_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/org.zantor.Astrometry.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/zantor-astrometry.1.gz ${CMAKE_BINARY_DIR}/packaging/zantor-solve.1.gz
        DESTINATION share/man/man1)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/zantor-astrometry)

# The user service names the program by its installed path, which is known only at install time.
install(CODE "
    set(ZANTOR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/zantor-astrometry.service.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/zantor-astrometry.service\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/zantor-astrometry.service\")
")
