/*
 * vzcam: one handle-based C interface to pan/tilt/zoom cameras.
 *
 * A handle (0..9) reaches either the local camera (a PTZ head on a serial
 * port plus a video capture device) or a camera server over TCP, chosen by
 * the camera name given to VZOPEN:
 *   - NULL, "" or a name beginning with "COM" or "com": the local camera
 *     (COM1 is port index 0);
 *   - any other name: a camera server at that host name or dotted IPv4
 *     address, port 5100, or the port given by a trailing ":PORT".
 *
 * Every call returns a 16-bit result code: VZERR_OK (0) or one of the
 * VZERR_ codes below. Records are byte-packed, little-endian, with signed
 * 16-bit fields. Pan and tilt are in caller units: pan -500..500, tilt
 * -200..200, 0 at the centre; zoom is the camera's own 0..128.
 *
 * Calls may be made from any thread; the library runs them one at a time.
 * Calls on one remote handle from several threads follow one another, each
 * whole, in the order they were made; while one waits on the server, calls
 * on other handles go on.
 *
 * A remote call waits on its server for as long as the server takes. The
 * environment variable VZCAM_REMOTE_TIMEOUT_MS (read at each remote VZOPEN;
 * unset by default) bounds that wait: once a send or receive has waited that
 * many milliseconds without a byte moving, the open or call fails with
 * VZERR_CONNECT, VzLastErrorDetail beginning "timed out", and the handle is
 * closed, so later calls on it answer VZERR_BADHANDLE.
 *
 * No call throws into its caller. One that fails inside the library for
 * want of memory, or for any other failure of its own, answers: VZOPEN
 * VZERR_CAMERAOPEN (the slot stays free); VZGETCAMERAOPT, VZGETPRESET and
 * VZGETCAMERAPOS VZERR_RECEIVE (the record may be partly written);
 * VZCAPTUREVIDEO VZERR_VIDEOFRAME; VZCLOSE, VZCONTROL, VZSETCAMERAOPT,
 * VZSETPRESET, VZMOVEPRESET, VZSETCAMERAPOS and VZLOCK VZERR_SEND (VZCLOSE
 * frees the handle all the same); VzHandleState 0; the VzLast calls 0;
 * VzCreateMemoryDC NULL; VzDCGetPixel and VzDCSavePNG -1; TIMERPROC loses
 * the tick. VzLastErrorDetail then says "out of memory" or "internal
 * failure: ...", and the library's log (VzSetLogHandler) has a line.
 */
#ifndef VZCAM_H
#define VZCAM_H

#include <stdint.h>

#if defined(VZCAM_BUILDING_LIBRARY)
#define VZCAM_API __attribute__((visibility("default")))
#else
#define VZCAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; VzErrorName and VzErrorText below give their names and
 * meanings. No code lies between 1016 and 1019. */
#define VZERR_OK 0
#define VZERR_NOSLOT 1000       /* all ten slots are in use */
#define VZERR_VIDEOOPEN 1001    /* the capture device cannot be opened */
#define VZERR_CAMERAOPEN 1002   /* the camera link cannot be opened; remote: no camera there */
#define VZERR_CAMERASTATE 1003  /* the camera reports itself unusable after the link opened */
#define VZERR_BADHANDLE 1004    /* handle outside 0..9, or its slot is free */
#define VZERR_BADCOMMAND 1005   /* control code outside 0..15 */
#define VZERR_BADPRESET 1006    /* preset number outside 1..8 */
#define VZERR_VIDEOFORMAT 1007  /* the capture device refuses the frame format or the palette */
#define VZERR_VIDEOFRAME 1008   /* the capture device fails to deliver a frame */
#define VZERR_BADFORMAT 1009    /* the CaptureFormat is outside its valid ranges */
#define VZERR_NOCAMERA 1010     /* the local handle holds no camera link */
#define VZERR_NOSOCKETLIB 1011  /* the sockets library cannot be loaded */
#define VZERR_HOSTNOTFOUND 1012 /* the server name cannot be resolved */
#define VZERR_SOCKET 1013       /* no socket can be created */
#define VZERR_CONNECT 1014      /* the connection to the server fails */
#define VZERR_SEND 1015         /* sending a message to the server fails */
#define VZERR_RECEIVE 1016      /* receiving a reply fails or the reply is malformed */
#define VZERR_REMOTEFLAG1 1019  /* the server lets this client watch but not control */
#define VZERR_REMOTEFLAG4 1020  /* the server reports its camera unusable */
#define VZERR_LOCKED 1021       /* the control lock is held by another handle */

/* Control codes of VZCONTROL. */
#define VZCTRL_RESET 0
#define VZCTRL_HOME 1
#define VZCTRL_PANRIGHT 2
#define VZCTRL_PANLEFT 3
#define VZCTRL_TILTUP 4
#define VZCTRL_TILTDOWN 5
#define VZCTRL_STOP 6
#define VZCTRL_ZOOMWIDE 7
#define VZCTRL_ZOOMTELE 8
#define VZCTRL_ZOOMSTOP 9
#define VZCTRL_FOCUSAUTO 10
#define VZCTRL_FOCUSMANUAL 11
#define VZCTRL_FOCUSNEAR 12
#define VZCTRL_FOCUSFAR 13
#define VZCTRL_POWERON 14
#define VZCTRL_POWEROFF 15

#define VZ_SLOT_COUNT 10
#define VZ_PRESET_COUNT 8
#define VZ_PRESET_NAME_SIZE 31 /* at most 30 characters and the NUL */

#pragma pack(push, 1)
typedef struct CameraPosition {
    int16_t pan, tilt, zoom;
} CameraPosition; /* 6 bytes */

typedef struct CameraPreset {
    int16_t pan, tilt, zoom;
    char name[VZ_PRESET_NAME_SIZE];
} CameraPreset; /* 37 bytes; an array has a stride of 37 */

typedef struct CameraOptions {
    int16_t panSpeed, tiltSpeed, zoomSpeed, shutterSpeed;
    int16_t autoFocus, lightAdjust, autoWhiteBalance, wideConverter;
} CameraOptions; /* 16 bytes */

typedef struct CaptureFormat {
    int16_t sizeIndex;    /* 0..15: VZ_FRAME_WIDTH(i) x VZ_FRAME_HEIGHT(i) */
    int16_t depthIndex;   /* 0..2: 8, 16 or 24 bits per pixel */
    int16_t serverParam1; /* passed unchanged to a camera server */
    int16_t serverParam2;
} CaptureFormat; /* 8 bytes */
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(CameraPosition) == 6, "CameraPosition is 6 bytes");
static_assert(sizeof(CameraPreset) == 37, "CameraPreset is 37 bytes");
static_assert(sizeof(CameraOptions) == 16, "CameraOptions is 16 bytes");
static_assert(sizeof(CaptureFormat) == 8, "CaptureFormat is 8 bytes");
#else
_Static_assert(sizeof(CameraPosition) == 6, "CameraPosition is 6 bytes");
_Static_assert(sizeof(CameraPreset) == 37, "CameraPreset is 37 bytes");
_Static_assert(sizeof(CameraOptions) == 16, "CameraOptions is 16 bytes");
_Static_assert(sizeof(CaptureFormat) == 8, "CaptureFormat is 8 bytes");
#endif

/*
 * Frame formats: 16 sizes of 40(i+1) x 30(i+1) pixels, i = 0..15, and three
 * depths, 8 (gray), 16 (5-5-5) and 24 (blue, green, red) bits per pixel.
 * A frame is a bottom-up bitmap pixel array without row padding:
 * VZ_FRAME_BYTES(s, d) bytes, the first row being the bottom of the picture.
 */
#define VZ_FRAME_SIZE_COUNT 16
#define VZ_FRAME_DEPTH_COUNT 3
#define VZ_FRAME_WIDTH(sizeIndex) (40 * ((sizeIndex) + 1))
#define VZ_FRAME_HEIGHT(sizeIndex) (30 * ((sizeIndex) + 1))
#define VZ_FRAME_BITS(depthIndex) (8 * ((depthIndex) + 1))
#define VZ_FRAME_BYTES(sizeIndex, depthIndex)                                   \
    ((int32_t)VZ_FRAME_WIDTH(sizeIndex) * (int32_t)VZ_FRAME_HEIGHT(sizeIndex) * \
     (int32_t)((depthIndex) + 1))
#define VZ_FRAME_MAX_BYTES (640 * 480 * 3)

/* The device context that VZDRAW draws into. */
typedef struct VzDeviceContext* HDC;

/*
 * VZOPEN: open a handle on a camera.
 *
 * cameraName  NULL, "" or "COMn"/"comn" (case-sensitive in its first three
 *             letters; COM1 is port index 0) opens the local camera: the
 *             capture device, and the camera link when a COM name is given.
 *             A handle opened with NULL or "" holds the capture device only;
 *             its camera calls return VZERR_NOCAMERA. Any other name is a
 *             camera server: a host name or dotted IPv4 address, port 5100
 *             unless ":PORT" follows. "Com1" is thus a host name.
 * helloText   text for the server's opening message (at most 32 characters
 *             reach it); not read for the local camera.
 * reserved    not used; pass 0.
 * handleOut   receives the handle, 0..9, the lowest free one; written only
 *             on success.
 *
 * Remote: the call connects, sends the hello and reads the server's first
 * status before it returns. The handle opens even when that status says the
 * client may only watch or that the server's camera is unusable or absent;
 * that verdict is then the result of every VZCONTROL on the handle.
 *
 * Returns VZERR_OK, or
 *   VZERR_NOSLOT       all ten handles are open;
 *   local:  VZERR_VIDEOOPEN, VZERR_CAMERAOPEN, VZERR_CAMERASTATE;
 *           a handle with a COM name opens without the capture device when
 *           the source names none (VZCAM_VIDEO=none) or a device that is not
 *           there (VZSTATE_NO_VIDEO, its captures answer VZERR_VIDEOOPEN);
 *           VZERR_VIDEOOPEN then only for a handle without a COM name, a
 *           source that is no source's form, or a device that fails to open;
 *   remote: VZERR_NOSOCKETLIB, VZERR_HOSTNOTFOUND, VZERR_SOCKET,
 *           VZERR_CONNECT, VZERR_SEND, VZERR_RECEIVE.
 * On failure no handle is taken.
 */
VZCAM_API int16_t VZOPEN(const char* cameraName, const char* helloText, int16_t reserved,
                         int16_t* handleOut);
/*
 * VZCLOSE: close a handle and free its slot.
 *
 * handle  0..9, as given by VZOPEN, on any thread.
 *
 * Local: releases the handle's share of the capture device and the camera
 * link (each is closed with its last handle) and the control lock if this
 * handle held it. Remote: closes the connection. Closing a handle stops
 * nothing that is on its way to the camera: see VZSETCAMERAPOS.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE (outside 0..9 or not open); closing
 * the same handle twice returns VZERR_OK, then VZERR_BADHANDLE.
 */
VZCAM_API int16_t VZCLOSE(int16_t handle);
/*
 * VZCONTROL: send one control to the camera.
 *
 * handle       an open handle.
 * controlCode  VZCTRL_RESET .. VZCTRL_POWEROFF (0..15), taken unsigned, so a
 *              negative code is out of range.
 *
 * The camera's own answer is not examined: a camera that does not answer
 * still gives VZERR_OK.
 *
 * Returns VZERR_OK, or
 *   VZERR_BADHANDLE;
 *   local:  VZERR_NOCAMERA (tested first), VZERR_LOCKED (another local
 *           handle holds the control lock), VZERR_BADCOMMAND;
 *   remote: the server's verdict from the open, tested before the code:
 *           VZERR_REMOTEFLAG1 (watch only), VZERR_REMOTEFLAG4 (camera
 *           unusable), VZERR_CAMERAOPEN (the server has no camera); then
 *           VZERR_BADCOMMAND, VZERR_SEND. Nothing is sent on any failure.
 */
VZCAM_API int16_t VZCONTROL(int16_t handle, int16_t controlCode);
/*
 * VZGETCAMERAOPT: read the eight camera options.
 *
 * handle         an open handle.
 * cameraOptions  receives the options (16 bytes): the local camera's stored
 *                ones, or those of the server's status.
 *
 * Never refused because of the control lock.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_NOCAMERA; remote:
 * VZERR_SEND, VZERR_RECEIVE (the record is then not written).
 */
VZCAM_API int16_t VZGETCAMERAOPT(int16_t handle, CameraOptions* cameraOptions);
/*
 * VZSETCAMERAOPT: change the eight camera options.
 *
 * handle         an open handle.
 * cameraOptions  the new options, all eight, stored as they are (values
 *                outside the usual ranges included). panSpeed and tiltSpeed
 *                are sent to the camera; shutterSpeed 0, 1 or 2 selects a
 *                shutter mode; autoFocus, lightAdjust and autoWhiteBalance
 *                are on when nonzero; zoomSpeed and wideConverter are kept
 *                but not sent. The caller's record is not changed.
 *
 * Local: applied to the camera and written to the settings profile, which
 * keeps them for the next open; a profile that cannot be written is not
 * reported. Remote: the server stores them (read, change, write back).
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_NOCAMERA,
 * VZERR_LOCKED; remote: VZERR_SEND, VZERR_RECEIVE.
 */
VZCAM_API int16_t VZSETCAMERAOPT(int16_t handle, const CameraOptions* cameraOptions);
/*
 * VZGETPRESET: read the eight presets.
 *
 * handle       an open handle.
 * presetArray  receives 8 records, 296 bytes (stride 37), preset 1 first,
 *              pan and tilt in caller units. Each record is the whole
 *              37-byte block as stored, bytes behind the name's NUL included.
 *
 * Never refused because of the control lock. On failure the array is left
 * as it was.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_NOCAMERA; remote:
 * VZERR_SEND, VZERR_RECEIVE.
 */
VZCAM_API int16_t VZGETPRESET(int16_t handle, CameraPreset* presetArray);
/*
 * VZSETPRESET: store one preset.
 *
 * handle        an open handle.
 * preset        the preset (37 bytes): pan and tilt in caller units, zoom
 *               0..128, a NUL-terminated name of at most 30 characters. The
 *               caller's record is not changed.
 * presetNumber  1..8, tested before the handle's slot.
 *
 * Local: kept, and written to the settings profile. Remote: the server
 * stores it. The camera does not move; VZMOVEPRESET does that.
 * The settings profile keeps the name up to its first comma (the comma
 * separates the stored fields): "a,b" reads back as "a" once the profile is
 * loaded again.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE, VZERR_BADPRESET; local:
 * VZERR_NOCAMERA, VZERR_LOCKED; remote: VZERR_SEND, VZERR_RECEIVE.
 */
VZCAM_API int16_t VZSETPRESET(int16_t handle, const CameraPreset* preset, int16_t presetNumber);
/*
 * VZMOVEPRESET: send the camera to a stored preset's position.
 *
 * handle        an open handle.
 * presetNumber  1..8, tested before the handle's slot.
 *
 * The call returns before the camera moves. Local: it only records the
 * preset's position as the target; the move is carried out by this
 * process's motion timer, which sends it to the camera over the next ticks
 * of 200 ms as the camera's status allows. A process that closes the handle
 * or exits at once cuts the move short: keep it running (VZGETCAMERAPOS
 * shows the progress) until VzHandleState has VZSTATE_MOVE_PENDING clear
 * and the camera is there. Remote: the server carries out the move on its
 * own.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE, VZERR_BADPRESET; local:
 * VZERR_NOCAMERA, VZERR_LOCKED; remote: VZERR_SEND.
 */
VZCAM_API int16_t VZMOVEPRESET(int16_t handle, int16_t presetNumber);
/*
 * VZGETCAMERAPOS: read the camera's position.
 *
 * handle    an open handle.
 * position  receives pan -500..500 and tilt -200..200 in caller units, and
 *           zoom 0..128. A position written by VZSETCAMERAPOS or stored
 *           with VZSETPRESET reads back exactly as written once the camera
 *           is there. The camera's own units are finer than caller units
 *           (1.3 per pan unit, 1.445 per tilt unit); a camera that stops
 *           between two of the values callers can ask for reads as the
 *           higher one.
 *
 * Local: when the camera does not answer, the last position read is given.
 * Remote: the position of the server's latest status. Never refused because
 * of the control lock. On failure the record is left as it was.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_NOCAMERA; remote:
 * VZERR_SEND, VZERR_RECEIVE.
 */
VZCAM_API int16_t VZGETCAMERAPOS(int16_t handle, CameraPosition* position);
/*
 * VZSETCAMERAPOS: send the camera to an absolute position.
 *
 * handle    an open handle.
 * position  pan -500..500 and tilt -200..200 in caller units (0 is the
 *           centre), zoom 0..128. The caller's record is not changed.
 *
 * The call returns before the camera moves. Local: it only records the
 * target, replacing any target not yet sent; the move is carried out by
 * this process's motion timer, which sends it over the next ticks of
 * 200 ms as the camera's status allows. A process that closes the handle or
 * exits at once cuts the move short: keep it running (VZGETCAMERAPOS shows
 * the progress) until VzHandleState has VZSTATE_MOVE_PENDING clear and the
 * camera is there. Remote: the server carries out the move on its own.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_NOCAMERA,
 * VZERR_LOCKED; remote: VZERR_SEND.
 */
VZCAM_API int16_t VZSETCAMERAPOS(int16_t handle, const CameraPosition* position);
/*
 * VZLOCK: take or release the control lock.
 *
 * handle    an open handle.
 * lockFlag  nonzero takes the lock, 0 releases it.
 *
 * Local: one lock is shared by the local handles. While a handle holds it,
 * VZCONTROL, VZSETCAMERAOPT, VZSETPRESET, VZMOVEPRESET and VZSETCAMERAPOS on
 * every other local handle return VZERR_LOCKED; reads and captures are
 * never refused. Taking a lock this handle holds, or releasing one that
 * nobody holds, returns VZERR_OK. A handle without a camera link may take
 * it. Closing the holder frees it. Remote: the server keeps one lock among
 * its clients; taking it asks the server and reads back its status,
 * releasing it only asks.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE; local: VZERR_LOCKED (another handle
 * holds it; nothing changes); remote: VZERR_LOCKED (another client holds
 * it), VZERR_SEND, VZERR_RECEIVE. A take whose status read fails may leave
 * the lock with this handle on the server.
 */
VZCAM_API int16_t VZLOCK(int16_t handle, int16_t lockFlag);
/*
 * VZCAPTUREVIDEO: capture one frame.
 *
 * handle       an open handle.
 * format       sizeIndex 0..15 and depthIndex 0..2, tested before the
 *              handle's slot; serverParam1 and serverParam2 are passed to a
 *              camera server unchanged.
 * frameBuffer  holds VZ_FRAME_BYTES(format->sizeIndex, format->depthIndex)
 *              bytes: receives the bottom-up frame.
 *
 * Works on a local handle without a camera link, and is never refused
 * because of the control lock. Remote: a server that cannot capture answers
 * with no frame; the call then returns VZERR_OK and leaves the buffer as it
 * was.
 *
 * Returns VZERR_OK, or VZERR_BADHANDLE, VZERR_BADFORMAT; local:
 * VZERR_VIDEOOPEN (the handle has no capture device: VZSTATE_NO_VIDEO,
 * VzLastErrorDetail naming why), VZERR_VIDEOFORMAT (the device refuses the format or the palette),
 * VZERR_VIDEOFRAME (no frame; the buffer holds whatever the device left);
 * remote: VZERR_SEND, VZERR_RECEIVE.
 */
VZCAM_API int16_t VZCAPTUREVIDEO(int16_t handle, const CaptureFormat* format, void* frameBuffer);
/*
 * VZDRAW: draw a captured frame.
 *
 * hdc          a canvas from VzCreateMemoryDC.
 * format       the format the frame was captured in.
 * frameBuffer  the frame, as VZCAPTUREVIDEO filled it.
 *
 * Draws the frame unscaled at the origin of hdc; always returns 0. A null or
 * unknown hdc, or an invalid format, draws nothing.
 */
VZCAM_API int16_t VZDRAW(HDC hdc, const CaptureFormat* format, const void* frameBuffer);
/* Library exit procedure; returns 1. It closes no handle: close each with
 * VZCLOSE first. */
VZCAM_API int16_t WEP(int16_t exitType);
/* Timer callback of the motion scheduler, which carries out the moves of
 * VZSETCAMERAPOS and VZMOVEPRESET on local handles; not called by
 * applications. */
VZCAM_API void TIMERPROC(uint16_t hwnd, uint16_t message, uint16_t timerId, uint32_t systemTime);

/*
 * Drawing targets.
 * VzCreateMemoryDC: a 24-bit colour canvas of width x height, all black;
 *   NULL for a size below 1 or above 8192.
 * VzDeleteDC: frees a canvas (NULL is ignored).
 * VzDCGetPixel: the colour at (x, y), x rightward and y downward from the
 *   top-left corner, as 0x00RRGGBB; -1 outside the canvas or for NULL.
 * VzDCSavePNG: writes the canvas as an 8-bit RGB PNG; 0 on success, -1 on
 *   failure.
 */
VZCAM_API HDC VzCreateMemoryDC(int32_t width, int32_t height);
VZCAM_API void VzDeleteDC(HDC dc);
VZCAM_API int32_t VzDCGetPixel(HDC dc, int32_t x, int32_t y);
VZCAM_API int32_t VzDCSavePNG(HDC dc, const char* path);

/*
 * What a handle knows beyond the results of its calls, so that a tool can
 * tell a request that took effect from one that was refused or had no
 * effect. VzHandleState returns these bits, or 0 for a handle outside 0..9
 * or not open. It asks nothing of the camera or the server and never waits:
 * a remote handle's bits come from the last status reply it received (the
 * open, VZGETCAMERAOPT, VZSETCAMERAOPT, VZGETPRESET, VZSETPRESET,
 * VZGETCAMERAPOS and VZLOCK each read one; call VZGETCAMERAPOS for fresh
 * bits).
 */
#define VZSTATE_OPEN 0x0001         /* the handle is open */
#define VZSTATE_REMOTE 0x0002       /* it reaches a camera server */
#define VZSTATE_WATCH_ONLY 0x0004   /* remote: the server lets it watch, not control */
#define VZSTATE_LOCKED_OTHER 0x0008 /* another handle or client holds the control lock */
/* No camera link: the local handle holds none, or the server has none. */
#define VZSTATE_NO_CAMERA 0x0010
#define VZSTATE_CAMERA_SILENT 0x0020 /* remote: the server's camera is unusable or silent */
/* Local: the link's device went away; the calls answer as a silent camera
 * does until the link is opened again. */
#define VZSTATE_LINK_BROKEN 0x0040
/* Local: this process's motion timer still holds a target of VZSETCAMERAPOS
 * or VZMOVEPRESET that it has not sent to the camera (it waits for the
 * camera to stop first). Until it clears the move is not under way, so a
 * position that already equals the target proves nothing, and a process
 * that exits drops the target. Never set on a remote handle: the
 * server carries out its moves itself. */
#define VZSTATE_MOVE_PENDING 0x0080
/* Local: the positions are the driver's estimate, not the camera's report:
 * the head answers nothing (a write-only receiver), so they follow from the
 * commands sent, as of the last status read. */
#define VZSTATE_POSITION_ESTIMATED 0x0100
/* Local: the last VZGETCAMERAPOS found no pan and tilt, or no zoom, from the
 * camera (a write-only receiver after a drive, a head without a lens); it
 * gave the last value known in its place, the lowest of the range when
 * there was none. */
#define VZSTATE_PAN_TILT_UNKNOWN 0x0200
#define VZSTATE_ZOOM_UNKNOWN 0x0400
/* Local: the handle steers the camera without a capture device
 * (VZCAM_VIDEO=none, or a source whose device is not there): its captures
 * answer VZERR_VIDEOOPEN, VzLastErrorDetail naming the cause. */
#define VZSTATE_NO_VIDEO 0x0800
VZCAM_API uint16_t VzHandleState(int16_t handle);

/*
 * Result code texts, for messages about a failed call.
 * VzErrorName: the code's macro name, e.g. "VZERR_CONNECT" for 1014 and
 *   "VZERR_OK" for 0.
 * VzErrorText: one short lower-case clause saying what went wrong, without a
 *   final full stop, e.g. "the connection to the server fails" for 1014 and
 *   "success" for 0.
 * A code that is none of the VZERR_ codes above gives the name
 * "VZERR_UNKNOWN" (no such macro exists) and the text "unknown result code".
 * Neither call returns NULL; the strings are static and never freed. Both may
 * be called at any time, even before VZOPEN or after WEP.
 */
VZCAM_API const char* VzErrorName(int16_t code);
VZCAM_API const char* VzErrorText(int16_t code);

/*
 * VzLastSettingsSave: whether the calling thread's last VZSETCAMERAOPT or
 * VZSETPRESET reached the settings profile. 0: it did, or it needed no local
 * write (a camera server keeps its own settings, a refused call changes
 * nothing); -1: the local camera took the new values but the profile could
 * not be written (its lock held by a stalled writer, a read-only directory,
 * a full disk, a profile that cannot be read). The call itself still
 * answered VZERR_OK, and the values hold until the next open reloads the
 * profile.
 */
VZCAM_API int32_t VzLastSettingsSave(void);

/*
 * VzLastCameraAnswer: how the camera answered the calling thread's last
 * VZCONTROL, or the first option it refused in its last VZSETCAMERAOPT, on a
 * local handle. Those calls still return VZERR_OK when the camera refuses:
 * the command went out. 0 (VZANSWER_TAKEN): taken, or nothing to tell (a
 * remote handle, whose server answers for its camera, or a call refused
 * before it reached the camera). Otherwise one of:
 */
#define VZANSWER_TAKEN 0
#define VZANSWER_NONE (-1)           /* no reply in time, or the link is broken */
#define VZANSWER_UNKNOWN (-2)        /* the head does not know the command */
#define VZANSWER_BUSY (-3)           /* the head's command buffers stayed full */
#define VZANSWER_CANCELLED (-4)      /* the head cancelled the command */
#define VZANSWER_NO_SOCKET (-5)      /* the head has no such command socket */
#define VZANSWER_NOT_EXECUTABLE (-6) /* the head cannot carry it out now */
#define VZANSWER_LACKING (-7)        /* the link's dialect has no such command */
VZCAM_API int32_t VzLastCameraAnswer(void);

/*
 * VzLastOptionsRefused: which options the camera did not take in the
 * calling thread's last VZSETCAMERAOPT on a local handle: bit i for the
 * i-th field of CameraOptions (bit 0 panSpeed ... bit 7 wideConverter), 0
 * when it took them all. The record is stored and saved all the same; the
 * answer to the first refusal is VzLastCameraAnswer's. zoomSpeed and
 * wideConverter are never sent, so never refused.
 */
VZCAM_API uint32_t VzLastOptionsRefused(void);

/*
 * VzLastErrorDetail: the calling thread's detail of its last failed call, as
 * one line of text: the reason the system gave, naming what it concerns, for
 * example "Connection refused" for a server that nobody listens on,
 * "/dev/ttyS8: No such file or directory" for a camera port whose device
 * cannot be opened, "no answer from the camera at /dev/ttyUSB0" for a camera
 * that stays silent, or "camhost: Name or service not known". Empty ("")
 * when the last call gave none. Every call that reaches a camera, a server
 * or a capture device (VZOPEN through VZCAPTUREVIDEO above) clears it as it
 * starts; a successful call leaves it empty unless it recovered from a
 * failure on the way. At most 255 characters; never NULL; valid until the
 * thread's next call to the library.
 */
VZCAM_API const char* VzLastErrorDetail(void);

/*
 * VzSetLogHandler: where the library's log lines go. The library reports
 * here what no result code carries: a camera port setting it refused (the
 * open still answers VZERR_CAMERAOPEN, with the same text as
 * VzLastErrorDetail), a ports file or settings profile it passed over (the
 * calls that met it succeed). Without a handler, or after
 * VzSetLogHandler(NULL, NULL), each line goes to standard error as
 * "vzcam: LINE" and a newline. The handler gets the level (VZLOG_), the line
 * without prefix or newline, valid for the call only, and the context given
 * here. It may be called from any thread, with the library busy, so it must
 * not call the library. A line being written while the handler is replaced
 * may still reach the handler it replaces. May be called at any time.
 */
#define VZLOG_ERROR 0 /* something the caller asked for was refused */
#define VZLOG_WARN 1  /* something was passed over; the calls go on */
#define VZLOG_INFO 2
#define VZLOG_DEBUG 3
typedef void (*VzLogHandler)(int32_t level, const char* line, void* context);
VZCAM_API void VzSetLogHandler(VzLogHandler handler, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VZCAM_H */
