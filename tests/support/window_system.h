#pragma once

// Readies the process for the window services a test links: Qt's offscreen
// platform, or a pseudo-terminal of 80 x 24 for the text services (what they
// draw is read and dropped). Call before WinInitialize.
void PrepareWindowSystem();
