# The 32-bit build: Debian's i686 cross compiler over the multiarch i386
# libraries (/usr/lib/i386-linux-gnu). Plain i686, as the Pentium-class PCs
# these chips sit in: no SSE or SSE2 in our code, x87 floating point.
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic -mno-sse -mfpmath=387")
