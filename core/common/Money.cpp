/*
 * Turns an amount into text such as "$1234.50", without thousands separators.
 */
#include "core/common/Money.h"

#include <cstdio>

namespace mossferry {

std::string Money::dollars(double amount) {
    char text[64];
    std::snprintf(text, sizeof text, "$%.2f", amount);
    return text;
}

}  // namespace mossferry
