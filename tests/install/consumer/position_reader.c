/* An application outside the project: opens a handle on the camera server
 * named on its command line, reads the position and options, closes the
 * handle and prints what it read. Exits 0 only when every call succeeded. */
#include <stdio.h>
#include <vzcam.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
        return 2;
    }
    int16_t handle = -1;
    int16_t result = VZOPEN(argv[1], "install check", 0, &handle);
    if (result != VZERR_OK) {
        fprintf(stderr, "VZOPEN: %d\n", result);
        return 1;
    }
    CameraPosition position;
    CameraOptions options;
    int16_t positionResult = VZGETCAMERAPOS(handle, &position);
    int16_t optionsResult = VZGETCAMERAOPT(handle, &options);
    int16_t closeResult = VZCLOSE(handle);
    if (positionResult != VZERR_OK || optionsResult != VZERR_OK || closeResult != VZERR_OK) {
        fprintf(stderr, "VZGETCAMERAPOS %d, VZGETCAMERAOPT %d, VZCLOSE %d\n", positionResult,
                optionsResult, closeResult);
        return 1;
    }
    printf("handle %d pan %d tilt %d zoom %d panSpeed %d\n", handle, position.pan, position.tilt,
           position.zoom, options.panSpeed);
    return 0;
}
