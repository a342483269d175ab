// What the sources of the net plug-in share: the socket class and its
// binding, the host lookup and the class registrations.
#pragma once

#include <vector>

#include <prnetdb.h>
#include <prtypes.h>

#include <jsapi.h>

#include "kivapi.h"
#include "kivbind.h"

extern const JSClass kiv_Socket_class;
// How the socket methods (of any net source) read their this-record: the
// descriptor of any descriptor object, pinned for the call.
extern const KivBinding kiv_Socket_binding;

// A literal address is looked up in reverse, anything else forward.
PRStatus getHostByAddrOrName(const char* text, char* buffer, PRIntn bufferSize, PRHostEnt* hostEntry);
// Reports a failed lookup of `host` as scripts see it; answers false.
[[nodiscard]] bool kiv_net_reportLookupFailure(JSContext* cx, const char* host);

int kiv_csocket_init(Registrar* registrar);
int kiv_cpolevt_init(Registrar* registrar);
int kiv_cselctr_init(Registrar* registrar);

// The natives of kivsockopt, appended to the tables of the classes above.
extern const JSFunctionSpec kiv_sockopt_socketMethods[];
extern const JSFunctionSpec kiv_sockopt_datagramMethods[];
extern const JSFunctionSpec kiv_sockopt_eventMethods[];
// A class's own method table followed by `more`, zero-terminated.
std::vector<JSFunctionSpec> kiv_net_joinMethods(const JSFunctionSpec* own, const JSFunctionSpec* more);
