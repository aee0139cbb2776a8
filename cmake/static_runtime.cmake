# The platform libraries for static executables (quor --static compile): the
# runtime, the HTTP layer, the framework and the database providers as one
# archive in lib/quor/static/<os>-<arch>/ beside the tool, with the stand-ins
# for a provider that an application does not use, the C++ runtime's own
# archive (so that linking needs only a C compiler), and runtime.json, which
# tells the tool what else a link takes and what the target must have.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUOR_ARCH x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QUOR_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(QUOR_ARCH arm)
else()
  set(QUOR_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
string(TOLOWER ${CMAKE_SYSTEM_NAME} QUOR_OS)
# A build for another arch may put them into the tool's build tree.
set(QUOR_STATIC_DIR ${CMAKE_BINARY_DIR}/lib/quor/static CACHE PATH
  "Where the platform libraries of each os-arch go")
set(QUOR_RUNTIME_DIR ${QUOR_STATIC_DIR}/${QUOR_OS}-${QUOR_ARCH})

# Static executables are linked for size: their objects compiled with -Os,
# without debugging information, each function and datum in a section of
# its own so that the link drops what the application never reaches. A
# build for another arch compiles its objects for the archive alone; this
# machine's tool keeps its own -O2 objects and the archive gets a second set.
# Sanitizer builds link the tool's objects, instrumented as the tests expect.
set(QUOR_STATIC_COMPILE_OPTIONS -Os -g0 -ffunction-sections -fdata-sections)
if(QUOR_RUNTIME_ONLY)
  foreach(target quorcore quor_db_objects quor_http_objects)
    target_compile_options(${target} PRIVATE ${QUOR_STATIC_COMPILE_OPTIONS})
  endforeach()
  set(QUOR_STATIC_OBJECTS $<TARGET_OBJECTS:quorcore> $<TARGET_OBJECTS:quor_db_objects>
    $<TARGET_OBJECTS:quor_http_objects>)
elseif(QUOR_SANITIZE OR QUOR_FUZZ)
  set(QUOR_STATIC_OBJECTS $<TARGET_OBJECTS:quorcore> $<TARGET_OBJECTS:quor_db_objects>
    $<TARGET_OBJECTS:quor_http_objects>)
else()
  add_library(quor_static_objects OBJECT $<TARGET_PROPERTY:quorcore,SOURCES>
    ${QUOR_DB_PART_SOURCES} ${QUOR_HTTP_PART_SOURCES})
  foreach(target quorcore PkgConfig::SQLITE PkgConfig::PQ PkgConfig::GNUTLS
      PkgConfig::PCRE)
    target_include_directories(quor_static_objects PRIVATE
      $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(quor_static_objects PRIVATE
    $<TARGET_PROPERTY:quorcore,INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(quor_static_objects PRIVATE ${QUOR_STATIC_COMPILE_OPTIONS})
  set_target_properties(quor_static_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(QUOR_STATIC_OBJECTS $<TARGET_OBJECTS:quor_static_objects>)
endif()
add_library(quor_runtime STATIC ${QUOR_STATIC_OBJECTS})
set_target_properties(quor_runtime PROPERTIES OUTPUT_NAME quor ARCHIVE_OUTPUT_DIRECTORY ${QUOR_RUNTIME_DIR})

add_library(quor_absent OBJECT ${QUOR_ABSENT_SOURCES})
target_include_directories(quor_absent PRIVATE $<TARGET_PROPERTY:quorcore,INTERFACE_INCLUDE_DIRECTORIES>)
set_target_properties(quor_absent PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(NOT QUOR_SANITIZE AND NOT QUOR_FUZZ)
  target_compile_options(quor_absent PRIVATE ${QUOR_STATIC_COMPILE_OPTIONS})
endif()

# What a link takes besides the archive: sanitizer builds link the
# sanitizers' runtime and the shared C++ runtime; others the C++ runtime's
# archive, copied here.
set(QUOR_RUNTIME_ARCHIVES "'libquor.a'")
set(QUOR_RUNTIME_FLAGS "'-static-libgcc', '-Wl,--gc-sections', '-pthread', '-ldl', '-lm'")
set(QUOR_RUNTIME_COPIES)
if(QUOR_SANITIZE)
  set(QUOR_RUNTIME_FLAGS "'-fsanitize=${QUOR_SANITIZE}', '-lstdc++', '-pthread', '-ldl', '-lm'")
else()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE QUOR_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${QUOR_LIBSTDCXX}" AND EXISTS "${QUOR_LIBSTDCXX}")
    set(QUOR_RUNTIME_ARCHIVES "'libquor.a', 'libstdc++.a'")
    list(APPEND QUOR_RUNTIME_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${QUOR_LIBSTDCXX} ${QUOR_RUNTIME_DIR}/libstdc++.a)
  else()
    set(QUOR_RUNTIME_FLAGS "'-lstdc++', ${QUOR_RUNTIME_FLAGS}")
  endif()
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/runtime.json.in ${QUOR_RUNTIME_DIR}/runtime.json @ONLY)

add_custom_target(quor_static_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUOR_RUNTIME_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:quor_absent> ${QUOR_RUNTIME_DIR}
  ${QUOR_RUNTIME_COPIES}
  DEPENDS quor_runtime quor_absent $<TARGET_OBJECTS:quor_absent>
  COMMAND_EXPAND_LISTS VERBATIM)

# Installed with the tool: every os-arch built into its tree.
if(NOT QUOR_RUNTIME_ONLY)
  install(DIRECTORY ${QUOR_STATIC_DIR}/ DESTINATION lib/quor/static)
  # This machine's archive without its debugging information (a tenth of
  # the size); an executable linked from it keeps its own symbols.
  if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
      \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/quor/static/${QUOR_OS}-${QUOR_ARCH}/libquor.a)")
  endif()
endif()
