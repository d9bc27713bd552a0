// Icons of the program as the shell sees them.
#pragma once

#include <string>

namespace quorel {

// The icon reference written to the registry's DefaultIcon / Icon values:
// the running executable's path ("quorel" when it cannot be determined).
std::string registry_icon_ref();

}  // namespace quorel
