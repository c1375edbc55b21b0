// Amount: an effect's result mixed back with the frame it was rendered from, for every host.
// The module renders at full strength; a host that offers less keeps the source frame and
// calls BlendWithSource after the render.
#pragma once

class CSImage;

namespace velBlend {

// The weight of the effect's result at full amount.
constexpr int kFullWeight = 256;

// The weight of the effect's result for `amount` (0 .. 1): round(amount * 256). Amounts below 0
// count as 0 and above 1 as 1; NaN counts as 1, so a value that means nothing never hides the
// effect.
int BlendWeight(double amount);

// Per byte, alpha included: result = (result * weight + source * (256 - weight) + 128) >> 8.
// Weight 256 leaves `result` as the module rendered it, without touching it; weight 0 gives
// the source. Both frames have the result's size. The kernel runs at the vector level the
// module would choose (velEffect/cpu/VectorLevel.h, VEL_VECTOR_LEVEL included).
void BlendWithSource(CSImage& result, CSImage& source, int weight);

}  // namespace velBlend
