// CEffectBase: what every velEffect effect shares between the host's render call and Apply.
#pragma once

#include <velEffect/SImage.h>

class CEffectBase : public CSEffect {
public:
    CEffectBase() = default;
    ~CEffectBase() override = default;

    // Refuses frames an effect cannot walk safely with E_INVALIDARG, before any pixel is
    // touched: a null frame, or frames whose width or height differ (the kernels take the
    // size from one frame and walk both with it). Otherwise returns Apply's result.
    long OnRender(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
                  int extra3) override;

    // The effect proper; called only with two frames of the same size. Returns 0.
    virtual long Apply(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
                       int extra3) = 0;
};
