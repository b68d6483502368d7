/*
 * Gives the desktop interface's virtual destructor its single out-of-line definition.
 */
#include "platform/foreign.h"

namespace lumeno::platform {

ForeignDesktop::~ForeignDesktop() = default;

}  // namespace lumeno::platform
