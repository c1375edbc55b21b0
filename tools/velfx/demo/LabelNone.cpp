// LabelFont where the build found no font library or no font: there is none to draw with.
#include "demo/Label.h"

#include "io/Failure.h"

#ifndef VEL_NO_LABEL_FONT_REASON
#  define VEL_NO_LABEL_FONT_REASON "velfx was built without a font"
#endif

namespace velfx {

struct LabelFont::Face {};

LabelFont::LabelFont(long)
{
    throw Failure(VEL_NO_LABEL_FONT_REASON);
}

LabelFont::~LabelFont() = default;

long LabelFont::LineHeight() const
{
    return 0;
}

void LabelFont::Draw(CSImage&, long, long, long, const std::string&, std::uint32_t) const {}

}  // namespace velfx
