// <immintrin.h> for the MSVC-ABI build. In MSVC mode clang 14's header declares only the
// instruction sets the whole file is compiled for (-mavx2 and the like), so a function that
// takes AVX2 through a target attribute, to be chosen at run time, finds none of it. Seen
// without _MSC_VER, the header declares them all, each under its own target attribute, as
// it does for every other target.
#pragma once
// The C headers it pulls in are read with _MSC_VER as usual, first.
#include <malloc.h>
#include <stdlib.h>
#pragma push_macro("_MSC_VER")
#undef _MSC_VER
#include_next <immintrin.h>
#pragma pop_macro("_MSC_VER")
