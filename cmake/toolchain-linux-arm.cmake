# Cross build for linux-arm (32-bit ARM boards with hardware floating point,
# Debian armhf) with Debian's cross compilers (g++-arm-linux-gnueabihf) and
# the target's libraries through multiarch (dpkg --add-architecture armhf,
# then the :armhf -dev packages), for the platform libraries of static
# executables:
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-arm.cmake \
#     -DQUOR_RUNTIME_ONLY=ON -DQUOR_STATIC_DIR=$PWD/build/lib/quor/static
#   cmake --build build-arm --target quor_static_runtime
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config finds the armhf packages' files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
