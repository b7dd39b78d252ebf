#pragma once
// Process-wide state set once at start-up.

// 1 when another copy of the program already runs; views then open no port on their own.
extern int SecondInstanceFlag;
