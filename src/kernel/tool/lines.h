// Lines of a text as the line tools, the file card and text replacement
// count them.
#pragma once

#include <string_view>
#include <vector>

namespace tevako::kernel::tool {

// The pieces of `text` between "\n" characters, each without its trailing
// "\r" characters. A text that ends in a line break has an empty last line;
// an empty text has no lines. The lines are views into `text`, which must
// outlive them.
std::vector<std::string_view> splitHTMLLines(std::string_view text);

}  // namespace tevako::kernel::tool
