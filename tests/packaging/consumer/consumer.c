/* An integrator's first program on the installed library: its version and
 * one read of the card on the reader.
 *   consumer [PARAMS]      PARAMS: the parameter string, "0;0;0;1:9600,8,0,0"
 * Built against the installed header and library alone, once through
 * pkg-config and once through find_package. */
#include <stdio.h>
#include <velmorandix.h>

int main(int argc, char **argv)
{
    const char *params = argc > 1 ? argv[1] : "0;0;0;1:9600,8,0,0";
    char version[64] = {0};
    getVersionInfo(version, sizeof version - 1);
    printf("version: %s\n", version);

    uint8_t status = initApplication(params);
    if (status != VMX_STATUS_OK) {
        printf("\ninitApplication: status %u\n", status);
        return 1;
    }
    uint32_t serial = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    char image[333];
    status = readCardSPTrans(&serial, &value1, &value2, image);
    closeApplication();
    if (status != VMX_STATUS_OK) {
        printf("\nreadCardSPTrans: status %u\n", status);
        return 1;
    }
    /* The library's messages begin with a line break and end without one. */
    printf("\nserial %u, purse 1: R$ %ld,%02ld\n", (unsigned)serial, (long)(value1 / 100),
           (long)(value1 % 100));
    return 0;
}
