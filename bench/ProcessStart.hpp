#pragma once
// Milliseconds since the kernel started this process (before the dynamic
// loader and Qt's libraries load); -1 when the system does not say.
// One implementation per system: ProcessStart_linux.cpp / _mac.cpp.
double msSinceProcessStart();
