// CEffectBase: the host's render call, checked once for every effect.
#include "velEffect/EffectBase.h"

#include "platform/Platform.h"

long CEffectBase::OnRender(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
                           int extra3)
{
    if (dst == nullptr || src == nullptr || dst->Width() != src->Width() ||
        dst->Height() != src->Height())
        return E_INVALIDARG;
    return Apply(dst, src, seed, extra1, extra2, extra3);
}
