#pragma once

// For tests of the text window services (window_system_text): what a person
// types on the terminal, handled before the call returns.

#include <string>

// Writes the bytes at the terminal's end, waits until the window services'
// side can read them, and has the services take them (PmProcessInput).
void TypeOnTerminal(const std::string& bytes);
