// The core runtime's lifecycle, as the launcher (and any embedder) drives it:
// create the runtime information, a context, run, run the hooks, destroy both.
#pragma once

#include <jsapi.h>

#include "kivapi.h"

struct KivRuntimeInfo;
struct KivContext;

// Copies the arguments (argv[0] is the program). Null after a usage error,
// with a message on stderr; --help and --version print their text on stdout
// and end the process with status 0 without returning.
KIV_EXPORT KivRuntimeInfo* kiv_createRuntimeInfo(int argc, char** argv);
// Initialises the engine (once per process), makes the global and _native,
// and loads the plug-ins. Null when the engine or the global cannot be made.
KIV_EXPORT KivContext* kiv_createContext(KivRuntimeInfo* info);
// Evaluates the script or the -e code; 0 when it completed.
KIV_EXPORT int kiv_run(KivRuntimeInfo* info, KivContext* context);
// Runs the functions given to _native.core.addHook, in order; 0 when all completed.
KIV_EXPORT int kiv_runHooks(KivRuntimeInfo* info, KivContext* context);
// The process exit status once the script and hooks ran: exit(n) gives n; an
// exception that reached the default handler, an unhandled rejection or an
// uncatchable end give 1; otherwise process.exitCode (0 by default).
KIV_EXPORT int kiv_exitStatus(KivContext* context);
KIV_EXPORT void kiv_destroyContext(KivContext* context);
KIV_EXPORT void kiv_destroyRuntimeInfo(KivRuntimeInfo* info);

// For embedders and tests: the engine context behind a kiv context, and
// evaluation of code in its global (exceptions go to the handler).
KIV_EXPORT JSContext* kiv_getJSContext(KivContext* context);
KIV_EXPORT int kiv_evaluate(KivContext* context, const char* code, size_t length, const char* filename);
