# A toolchain that presents the system's C++ compiler under an identity CMake does not know, as a
# compiler for which the table library knows no flag against fused multiply-adds would look. Only
# configuring is tried with it.
find_program(CMAKE_CXX_COMPILER NAMES c++ g++ clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_ID_RUN TRUE)
set(CMAKE_CXX_COMPILER_ID "SomeOtherCompiler")
set(CMAKE_CXX_COMPILER_FORCED TRUE)
