// Forced into every unit of the MSVC-ABI build, before Wine's <winnt.h>. That header defines
// Interlocked helpers as inline functions under the names clang keeps for its own builtins,
// which clang refuses: eight on 32-bit x86, and _InterlockedCompareExchange128 on x64. They
// are renamed here, and the header's Interlocked* macros, which expand to these names, follow
// them. A name the target's header does not define is renamed to no effect.
#pragma once

#define _InterlockedAnd64 VelWineInterlockedAnd64
#define _InterlockedCompareExchangePointer VelWineInterlockedCompareExchangePointer
#define _InterlockedExchangeAdd64 VelWineInterlockedExchangeAdd64
#define _InterlockedExchangePointer VelWineInterlockedExchangePointer
#define _InterlockedIncrement64 VelWineInterlockedIncrement64
#define _InterlockedDecrement64 VelWineInterlockedDecrement64
#define _InterlockedOr64 VelWineInterlockedOr64
#define _InterlockedXor64 VelWineInterlockedXor64
#define _InterlockedCompareExchange128 VelWineInterlockedCompareExchange128
