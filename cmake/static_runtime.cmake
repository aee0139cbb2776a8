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

add_library(quor_runtime STATIC $<TARGET_OBJECTS:quorcore> $<TARGET_OBJECTS:quor_db_objects>
  $<TARGET_OBJECTS:quor_http_objects>)
set_target_properties(quor_runtime PROPERTIES OUTPUT_NAME quor ARCHIVE_OUTPUT_DIRECTORY ${QUOR_RUNTIME_DIR})

add_library(quor_absent OBJECT ${QUOR_ABSENT_SOURCES})
target_include_directories(quor_absent PRIVATE $<TARGET_PROPERTY:quorcore,INTERFACE_INCLUDE_DIRECTORIES>)
set_target_properties(quor_absent PROPERTIES POSITION_INDEPENDENT_CODE ON)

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
endif()
