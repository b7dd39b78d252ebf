/*
 * Defines the shared SecondInstanceFlag, which starts at zero.
 */
#include "app/Globals.h"

int SecondInstanceFlag = 0;
