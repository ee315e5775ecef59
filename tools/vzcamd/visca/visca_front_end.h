// VISCA for controllers: VISCA over IP on UDP (--visca-ip-listen, port 52381
// unless given) and plain VISCA over TCP (--visca-tcp-listen, port 5678),
// each off unless asked for, one front end of the table.
#pragma once

#include <memory>

#include "vzcamd/front_ends.h"

namespace vzcamd::visca {

std::unique_ptr<FrontEnd> makeViscaFrontEnd(FrontEndContext& context);

}  // namespace vzcamd::visca
