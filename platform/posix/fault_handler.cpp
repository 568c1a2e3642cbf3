/*
 * Accepts the callback and ignores it: nothing is installed on this platform.
 */
#include "platform/fault_handler.h"

void tarvInstallFaultHandler(void (*)()) {}
