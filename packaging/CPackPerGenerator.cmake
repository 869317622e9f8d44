# Read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
    # The tarball's top folder also holds the install note and the licence.
    set(CPACK_INSTALLED_DIRECTORIES "${CPACK_TOVO_TARBALL_FILES};.")
endif()
