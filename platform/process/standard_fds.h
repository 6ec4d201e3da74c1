#pragma once

// Opens /dev/null on each of fds 0, 1 and 2 that is closed, so that the
// first file the program opens (a lock, a state file) cannot take its place
// and receive what is printed. First thing in main. False when /dev/null
// cannot be opened; the program then has nowhere safe to write.
bool OpenNullOnClosedStandardFds();
