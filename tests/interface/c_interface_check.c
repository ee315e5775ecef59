/* The public header is plain C: this program builds as C11 with the
 * shared library and checks a few answers through it. */
#include <stdio.h>
#include <string.h>

#include "include/vzcam.h"

int main(void) {
    CameraPreset presets[VZ_PRESET_COUNT];
    CaptureFormat bad = {16, 0, 0, 0};
    int failures = 0;
    if (sizeof presets != 296) failures++;
    if (VZCLOSE(10) != VZERR_BADHANDLE) failures++;
    if (VZGETPRESET(-1, presets) != VZERR_BADHANDLE) failures++;
    if (VZCAPTUREVIDEO(3, &bad, NULL) != VZERR_BADFORMAT) failures++;
    if (VzLastErrorDetail() == NULL || VzLastErrorDetail()[0] != '\0') failures++;
    if (VzHandleState(10) != 0) failures++;
    if (strcmp(VzErrorName(VZERR_CONNECT), "VZERR_CONNECT") != 0) failures++;
    if (strcmp(VzErrorText(VZERR_OK), "success") != 0) failures++;
    if (WEP(0) != 1) failures++;
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
