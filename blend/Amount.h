// What an amount may be, for every host that takes one from a user: velfx's --amount, the
// Python package and the JavaScript API accept the same values and refuse the rest in the
// same words.
#pragma once

#include <optional>
#include <string>

namespace velBlend {

// The amounts taken, as every refusal says it: "--amount must be " + kAmountRule + ", not '..'".
inline constexpr char kAmountRule[] = "a fraction from 0 to 1 or a percentage from 0% to 100%";

// The blend's weight (Blend.h) of an amount written as text: a fraction from 0 to 1 ("0.25",
// ".5", "1") or a percentage from 0% to 100% ("25%", "12.5%"), decimal digits with at most
// one point, no sign, no exponent, no spaces. Nothing for any other text.
std::optional<int> AmountTextWeight(const std::string& text);

// The weight of an amount given as a number, 0 to 1 inclusive; nothing outside, NaN included.
std::optional<int> AmountWeight(double amount);

}  // namespace velBlend
