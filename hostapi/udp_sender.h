// The server's socket layer for the plug-in's datagrams to local services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/export.h"

// Sends one UDP datagram of `length` bytes to 127.0.0.1:port on a short-lived
// socket, without ever blocking the caller. Returns true when the whole
// datagram was handed to the system; false for port 0, no data, or a failed
// socket or send (errno tells why).
HOSTAPI_EXPORT bool SendLocalDatagram(uint16_t port, const void* data, size_t length);
