# Cross build for linux-arm64 with Debian's cross compilers
# (g++-aarch64-linux-gnu) and the target's libraries through multiarch
# (dpkg --add-architecture arm64, then the :arm64 -dev packages), for the
# platform libraries of static executables:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-arm64.cmake \
#     -DQUOR_RUNTIME_ONLY=ON -DQUOR_STATIC_DIR=$PWD/build/lib/quor/static
#   cmake --build build-arm64 --target quor_static_runtime
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config finds the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
