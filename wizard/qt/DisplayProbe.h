#pragma once

#include <string>

// Whether the X display that DISPLAY names has a server listening. Only a local display
// (":N", "unix:N") is probed; any other form is taken as reachable, for the toolkit to try.
bool XDisplayReachable(const std::string& display);
