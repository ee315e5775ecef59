// A Pelco-D keyboard on a serial port (--pelco-input), off unless asked
// for, one front end of the table. The port is opened again, with backoff,
// whenever it goes away (a USB adapter pulled, a terminal closed), and the
// rest of the server goes on meanwhile.
#pragma once

#include <memory>

#include "vzcamd/front_ends.h"

namespace vzcamd::pelco {

std::unique_ptr<FrontEnd> makePelcoFrontEnd(FrontEndContext& context);

}  // namespace vzcamd::pelco
