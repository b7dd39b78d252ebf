/*
 * Defines the start-up flag; it is 0 until start-up sets it.
 */
#include "core/Globals.h"

int SecondInstanceFlag = 0;
