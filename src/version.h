// The program's version, as --version and the window's caption show it.
#pragma once

#include <string_view>

namespace prx472 {

inline constexpr std::string_view vers = "1 Oct 16";

}  // namespace prx472
