// The one table of result codes: each code's macro name and what it means,
// for applications and tools that report a failed call. The table is constant
// data, so these calls take no lock and may run at any time, even before the
// first VZOPEN or after WEP.
#include "include/vzcam.h"

namespace vz {

namespace {

struct ErrorText {
    int16_t code;
    const char* name;
    const char* meaning;
};

constexpr ErrorText errorTexts[] = {
    {VZERR_OK, "VZERR_OK", "success"},
    {VZERR_NOSLOT, "VZERR_NOSLOT", "all ten slots are in use"},
    {VZERR_VIDEOOPEN, "VZERR_VIDEOOPEN", "the capture device cannot be opened"},
    {VZERR_CAMERAOPEN, "VZERR_CAMERAOPEN",
     "the camera link cannot be opened (remote: the server has no camera)"},
    {VZERR_CAMERASTATE, "VZERR_CAMERASTATE",
     "the camera reports itself unusable after the link opened"},
    {VZERR_BADHANDLE, "VZERR_BADHANDLE", "the handle is outside 0..9 or its slot is free"},
    {VZERR_BADCOMMAND, "VZERR_BADCOMMAND", "the control code is outside 0..15"},
    {VZERR_BADPRESET, "VZERR_BADPRESET", "the preset number is outside 1..8"},
    {VZERR_VIDEOFORMAT, "VZERR_VIDEOFORMAT",
     "the capture device refuses the frame format or the palette"},
    {VZERR_VIDEOFRAME, "VZERR_VIDEOFRAME", "the capture device fails to deliver a frame"},
    {VZERR_BADFORMAT, "VZERR_BADFORMAT", "the capture format is outside its valid ranges"},
    {VZERR_NOCAMERA, "VZERR_NOCAMERA", "the local handle holds no camera link"},
    {VZERR_NOSOCKETLIB, "VZERR_NOSOCKETLIB", "the sockets library cannot be loaded"},
    {VZERR_HOSTNOTFOUND, "VZERR_HOSTNOTFOUND", "the server name cannot be resolved"},
    {VZERR_SOCKET, "VZERR_SOCKET", "no socket can be created"},
    {VZERR_CONNECT, "VZERR_CONNECT", "the connection to the server fails"},
    {VZERR_SEND, "VZERR_SEND", "sending a message to the server fails"},
    {VZERR_RECEIVE, "VZERR_RECEIVE", "receiving a reply fails or the reply is malformed"},
    {VZERR_REMOTEFLAG1, "VZERR_REMOTEFLAG1", "the server lets this client watch but not control"},
    {VZERR_REMOTEFLAG4, "VZERR_REMOTEFLAG4", "the server reports its camera unusable"},
    {VZERR_LOCKED, "VZERR_LOCKED", "the control lock is held by another handle"},
};

// What a code outside the table reads as.
constexpr ErrorText unknownCode{0, "VZERR_UNKNOWN", "unknown result code"};

const ErrorText& errorTextOf(int16_t code) {
    for (const ErrorText& entry : errorTexts) {
        if (entry.code == code) return entry;
    }
    return unknownCode;
}

}  // namespace

}  // namespace vz

// A look-up in a constant table: nothing in these two can throw, so they
// need no call boundary.
extern "C" const char* VzErrorName(int16_t code) {
    return vz::errorTextOf(code).name;
}

extern "C" const char* VzErrorText(int16_t code) {
    return vz::errorTextOf(code).meaning;
}
