#pragma once
#include <string>

namespace mossferry {

/// Amounts of money as the user reads them.
namespace Money {

/// "$1.23": US dollars with two decimals, rounded to the nearest cent.
std::string dollars(double amount);

}  // namespace Money

}  // namespace mossferry
