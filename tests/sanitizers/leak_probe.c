/* Checks the LeakSanitizer suppressions both ways: GLib's deliberate quark
 * table leak passes, and a leak of our own, through malloc or through GLib's
 * allocator, is still reported. */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* volatile sink;

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "quarks") == 0) {
        /* Past two growths of the table, so every leaked block is seen. */
        char name[32];
        for (int i = 0; i < 5000; i++) {
            snprintf(name, sizeof name, "leak-probe-%d", i);
            g_quark_from_string(name);
        }
        return 0;
    }
    if (strcmp(mode, "malloc") == 0) {
        sink = malloc(4096);
        sink = NULL;
        return 0;
    }
    if (strcmp(mode, "g_malloc") == 0) {
        sink = g_strdup("not freed");
        sink = NULL;
        return 0;
    }
    fprintf(stderr, "usage: leak_probe quarks|malloc|g_malloc\n");
    return 2;
}
