// Replies checked against ONVIF's published WSDLs and schemas (the shared
// onvif-wsdl folder), offline: the schemas inside each service description
// are written out with their imports made absolute, and the Body's element
// of an answer is validated with libxml2. Faults are SOAP's own and are
// not checked here.
#pragma once

#include <string>

namespace onvif_test {

// True when the schemas were found; else why not.
bool schemasAvailable(std::string& why);
// "" when the answer's Body element is valid (or a fault), else the
// validator's messages.
std::string schemaErrors(const std::string& answer);

}  // namespace onvif_test
