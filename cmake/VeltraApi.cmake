# The public embedding API and its packaging.
#
# veltra_api      the API's own code (static), linked with the engine's per-folder libraries;
#                 the tests and examples of this tree use it.
# veltra_lib      what is installed and exported as Veltra::veltra: one library holding the
#                 API and every engine folder's objects (static, or shared with
#                 -DBUILD_SHARED_LIBS=ON, exporting only the public API).

# Before any target names an install folder: on a first configure CMAKE_INSTALL_INCLUDEDIR is
# empty until this is included, and the exported target would lose its include folder.
include(GNUInstallDirs)

veltra_library(veltra_api api DEPS veltra_query)
target_include_directories(veltra_api PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# The engine's libraries, lowest last, whose objects make up the combined library.
set(VELTRA_ENGINE_LIBRARIES veltra_api veltra_query veltra_components veltra_sql veltra_local
    veltra_disk veltra_tables veltra_index veltra_storage veltra_core veltra_codecs veltra_data
    veltra_os veltra_text)

set(veltra_objects)
foreach(lib ${VELTRA_ENGINE_LIBRARIES})
  list(APPEND veltra_objects $<TARGET_OBJECTS:${lib}>)
endforeach()
# (The target is veltra_lib because the shell's executable is named veltra; the file is
# libveltra and the exported name Veltra::veltra.)
add_library(veltra_lib ${veltra_objects})
add_library(Veltra::veltra ALIAS veltra_lib)
set_target_properties(veltra_lib PROPERTIES
  OUTPUT_NAME veltra
  EXPORT_NAME veltra
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
)
target_compile_features(veltra_lib PUBLIC cxx_std_20)
target_include_directories(veltra_lib PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# What the engine's objects need at link time: private to a shared library, passed on by a
# static one (CMake writes them into the exported target as link-only dependencies).
target_link_libraries(veltra_lib PRIVATE Threads::Threads ZLIB::ZLIB BZip2::BZip2 ICU::uc ICU::i18n
                      PkgConfig::CRYPTOPP)
if(BUILD_SHARED_LIBS)
  # Everything but the public API stays inside the library: the engine's objects are built
  # with hidden symbols, the version script keeps the standard-library code they instantiate
  # local, and --exclude-libs hides what static libraries linked in would bring. A
  # dependency missing from the list above fails here rather than in the program using it.
  target_link_options(veltra_lib PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/veltra.map)
  set_property(TARGET veltra_lib APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/veltra.map)
endif()

# Every public header compiles on its own with nothing but include/ on the include path (and
# scripts/check_includes.sh allows them only the standard library): one object per header,
# built with everything else, so a header that needs another include breaks the build.
if(VELTRA_BUILD_TESTS)
  file(GLOB veltra_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/veltra/*.h)
  set(veltra_header_checks)
  foreach(header ${veltra_public_headers})
    get_filename_component(stem ${header} NAME_WE)
    set(check ${PROJECT_BINARY_DIR}/public_headers/${stem}_alone.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"veltra/${stem}.h\"\n")
    list(APPEND veltra_header_checks ${check})
  endforeach()
  add_library(veltra_public_header_check OBJECT ${veltra_header_checks})
  target_include_directories(veltra_public_header_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(veltra_public_header_check PRIVATE -Wpedantic -Wshadow)
endif()

if(VELTRA_INSTALL)
  include(CMakePackageConfigHelpers)
  install(TARGETS veltra_lib EXPORT VeltraTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/veltra
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  install(EXPORT VeltraTargets NAMESPACE Veltra::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltra)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeltraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VeltraConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltra)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeltraConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VeltraConfig.cmake
                ${PROJECT_BINARY_DIR}/VeltraConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltra)
  # pkg-config: the system libraries behind the engine, for static linking
  # (pkg-config --static --libs veltra).
  file(RELATIVE_PATH VELTRA_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/veltra.pc.in ${PROJECT_BINARY_DIR}/veltra.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/veltra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
