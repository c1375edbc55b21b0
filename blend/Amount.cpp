// What an amount may be: the text velfx's --amount takes, and numbers from 0 to 1.
#include "blend/Amount.h"

#include "blend/Blend.h"

#include <locale>
#include <sstream>

namespace velBlend {

std::optional<int> AmountTextWeight(const std::string& text)
{
    const bool percent = !text.empty() && text.back() == '%';
    const std::string number = percent ? text.substr(0, text.size() - 1) : text;
    const std::string::size_type point = number.find('.');
    const bool digitsOnly =
        number.find_first_not_of("0123456789.") == std::string::npos &&
        (point == std::string::npos || number.find('.', point + 1) == std::string::npos) &&
        number.find_first_of("0123456789") != std::string::npos;
    // Past a few digits nothing can change the rounded weight; the bound keeps the conversion honest.
    if (!digitsOnly || number.size() > 20)
        return std::nullopt;
    // In the classic locale: a host's process may have set one whose decimal point is a comma,
    // under which strtod would stop at the '.' and read "0.5" as 0.
    std::istringstream digits(number);
    digits.imbue(std::locale::classic());
    double value = 0.0;
    digits >> value;
    return AmountWeight(value / (percent ? 100.0 : 1.0));
}

std::optional<int> AmountWeight(double amount)
{
    if (!(amount >= 0.0 && amount <= 1.0))
        return std::nullopt;
    return BlendWeight(amount);
}

}  // namespace velBlend
